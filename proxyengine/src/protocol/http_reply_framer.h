// Follows an origin's replies on a forwarding connection to know when every request sent
// so far has its final reply in full: a pipelined request bound elsewhere may only go out
// then. Bytes are only framed (Content-Length, chunked, no body for HEAD, 1xx, 204 and
// 304), never kept or changed.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace orvan::engine {

// Frames one reply; the status tells interim and final replies apart.
class ReplyParser final : public boost::beast::http::basic_parser<false> {
 public:
  unsigned status = 0;

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view,
                       boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_response_impl(int code, boost::beast::string_view, int,
                        boost::beast::error_code&) override {
    status = static_cast<unsigned>(code);
  }
  void on_field_impl(boost::beast::http::field, boost::beast::string_view,
                     boost::beast::string_view, boost::beast::error_code&) override {}
  void on_header_impl(boost::beast::error_code&) override {}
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
};

class HttpReplyFramer {
 public:
  // Called for every request sent to the origin, in order.
  void expect(bool headRequest);
  // Feeds the origin's bytes as they are passed on.
  void feed(std::string_view bytes);
  // True when every request sent has had its final reply in full. Never true again once
  // the replies cannot be followed (not HTTP, a switch of protocol, a reply that ends with
  // the connection): then only the end of the connection says they are done.
  bool settled() const { return !lost_ && pending_.empty(); }
  // The bytes kept back while a head or chunk line is incomplete.
  std::size_t heldBytes() const { return partial_.size(); }

 private:
  void startReply();
  // Parses from `bytes`; returns how many were taken, 0 when more are needed.
  std::size_t parse(std::string_view bytes);
  // Parses as many whole pieces as `bytes` holds; returns how many bytes were taken.
  std::size_t consume(std::string_view bytes);

  std::deque<bool> pending_;  // one per request without its final reply: whether HEAD
  std::optional<ReplyParser> parser_;
  std::string partial_;  // the start of a head or chunk line that needs more bytes
  bool lost_ = false;
};

}  // namespace orvan::engine
