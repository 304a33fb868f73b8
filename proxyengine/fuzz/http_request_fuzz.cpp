// Feeds arbitrary bytes to the proxy's request reader the way a forwarding session does:
// heads, bodies, then the next request, in pieces of varying size.
#include "protocol/http_request_parser.h"

#include <boost/beast/http/error.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the input is cut, as a network would.
  const std::size_t step = 1 + data[0] % 61;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string buffer;
  std::size_t fed = 0;
  for (int requests = 0; requests < 8; ++requests) {
    orvan::engine::HttpRequestParser parser;
    bool failed = false;
    // As the forwarder does: parse what is buffered; only when that makes no progress,
    // read more, and give up once the unparsed rest outgrows the head limit.
    while (!parser.is_done() && !failed) {
      boost::beast::error_code ec;
      std::size_t n = buffer.empty() ? 0 : parser.put(boost::asio::buffer(buffer), ec);
      buffer.erase(0, n);
      if (ec && ec != boost::beast::http::error::need_more) failed = true;
      if (n > 0 || failed) continue;
      if (fed >= input.size() || buffer.size() > orvan::engine::HttpRequestParser::kHeadLimit)
        return 0;
      std::size_t take = std::min(step, input.size() - fed);
      buffer.append(input, fed, take);
      fed += take;
    }
    if (failed) return 0;
    const auto& head = parser.head();
    if (head.method == "CONNECT") {
      (void)orvan::engine::parseAuthority(head.target);
    } else if (auto uri = orvan::engine::parseAbsoluteUri(head.target)) {
      (void)orvan::engine::rewriteForOrigin(head, *uri);
    }
  }
  return 0;
}
