// Arbitrary bytes through the SOCKS5 greeting and request parsers (server side) and the
// reply parser (client side), checking that what they claim to consume exists.
#include "protocol/socks5.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace orvan::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto greeting = socks5::parseGreeting(bytes);
  if (greeting.consumed > bytes.size()) std::abort();
  if (greeting.status == socks5::ParseStatus::Complete) {
    auto request = socks5::parseRequest(bytes.subspan(greeting.consumed));
    if (request.consumed > bytes.size() - greeting.consumed) std::abort();
    if (request.status == socks5::ParseStatus::Complete && !request.refusal) {
      // What was parsed must encode back to a well-formed address.
      if (socks5::encodeAddress(request.target).empty() && request.target.host.size() <= 255)
        std::abort();
    }
  }
  auto reply = socks5::parseServerReply(bytes);
  if (reply.consumed > bytes.size()) std::abort();
  return 0;
}
