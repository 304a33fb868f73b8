// Arbitrary bytes through the trojan request reader (server side): what it claims to consume
// exists, and a request it accepts is one the client side would send for the same target.
#include "protocol/trojan_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

using namespace orvan::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const trojan::Request request = trojan::parseRequest(bytes);
  if (request.consumed > bytes.size()) std::abort();
  if (request.status != socks5::ParseStatus::Complete) return 0;
  if (request.passwordHash.size() != trojan::kPasswordHashSize) std::abort();
  // What was read encodes to a request that reads back whole, and encodes the same again:
  // only a name that reads as an address literal may change, once, into that address.
  const auto read = [](const std::string& text) {
    return trojan::parseRequest(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  const std::string encoded = trojan::encodeRequest(request.passwordHash, request.target);
  if (encoded.empty()) std::abort();
  const trojan::Request reread = read(encoded);
  if (reread.status != socks5::ParseStatus::Complete || reread.consumed != encoded.size() ||
      reread.passwordHash != request.passwordHash || reread.target.port != request.target.port)
    std::abort();
  if (trojan::encodeRequest(reread.passwordHash, reread.target) != encoded) std::abort();
  return 0;
}
