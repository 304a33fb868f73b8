// Reads HTTP/1.x requests from a proxy client as a byte stream. The head is collected for
// rewriting; body bytes are only framed (Content-Length or chunked), never decoded, so the
// forwarder passes the client's own bytes on and knows where the next request begins.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvan::engine {

struct RequestHead {
  std::string method;
  std::string target;     // as sent: authority (CONNECT) or absolute URI
  unsigned version = 11;  // 10 or 11
  std::vector<std::pair<std::string, std::string>> fields;
  bool keepAlive = true;
};

class HttpRequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  static constexpr std::uint32_t kHeadLimit = 64 * 1024;

  HttpRequestParser();
  const RequestHead& head() const { return head_; }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code&) override;
  void on_header_impl(boost::beast::error_code&) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  RequestHead head_;
};

// The parts of an absolute-form URI ("http://host:port/path?query").
struct AbsoluteUri {
  std::string host;  // without IPv6 brackets
  std::uint16_t port = 80;
  std::string originForm;  // "/path?query", "/" when empty
};
std::optional<AbsoluteUri> parseAbsoluteUri(std::string_view uri);

// "host:port" or "[v6]:port" of a CONNECT request; the port is required.
struct Authority {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<Authority> parseAuthority(std::string_view authority);

// The head sent upstream: origin-form target, hop-by-hop fields (and those the client's
// Connection field names, except the body's framing) removed, Proxy-Authorization never
// passed on, Host taken from the URI.
std::string rewriteForOrigin(const RequestHead& head, const AbsoluteUri& uri);

}  // namespace orvan::engine
