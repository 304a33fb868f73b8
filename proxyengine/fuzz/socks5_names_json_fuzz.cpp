// SOCKS5 requests of arbitrary bytes into the controller's connection listing: whatever a
// name holds, a name the parser lets through is a host name, and the listing of any
// record, whatever its bytes, is written as valid JSON without throwing.
#include "controller/connection_listing.h"
#include "controller/json_text.h"
#include "protocol/host_name.h"
#include "protocol/socks5.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace orvan::engine;

namespace {

void listMustBeJson(const Target& target) {
  ConnectionRecord record;
  record.inbound = "socks5";
  record.target = target;
  record.rule = "DOMAIN," + target.host;
  record.chain = {target.host, "DIRECT"};
  const std::string text = jsonText(describeConnection(record));
  if (nlohmann::json::parse(text, nullptr, false).is_discarded()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = socks5::parseRequest(std::span(data, size));
  if (request.status == socks5::ParseStatus::Complete && !request.refusal) {
    if (!isAcceptableHost(request.target.host)) std::abort();
    listMustBeJson(request.target);
  }
  // The listing alone, with the raw bytes as a name, as a record built elsewhere may hold.
  listMustBeJson(Target{std::string(reinterpret_cast<const char*>(data), size), 80});
  return 0;
}
