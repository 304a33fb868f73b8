#include "protocol/http_reply_framer.h"

#include <boost/beast/http/error.hpp>

namespace orvan::engine {

namespace http = boost::beast::http;

namespace {

// Also the longest chunk line (size, extensions) or trailer kept back: an origin that never
// ends one must not grow the buffer for as long as the client reads.
constexpr std::uint32_t kReplyHeadLimit = 64 * 1024;

}  // namespace

void HttpReplyFramer::expect(bool headRequest) { pending_.push_back(headRequest); }

void HttpReplyFramer::startReply() {
  parser_.emplace();
  parser_->header_limit(kReplyHeadLimit);
  parser_->body_limit(boost::none);
  parser_->eager(true);
  // The reply to HEAD announces a body it does not carry.
  if (pending_.front()) parser_->skip(true);
}

std::size_t HttpReplyFramer::parse(std::string_view bytes) {
  if (!parser_) startReply();
  boost::beast::error_code ec;
  const std::size_t taken = parser_->put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == http::error::need_more) return taken;
  if (ec) {
    lost_ = true;
    return bytes.size();
  }
  if (!parser_->is_done()) return taken;
  const unsigned status = parser_->status;
  parser_.reset();
  if (status == 101) {
    lost_ = true;  // what follows is another protocol
  } else if (status >= 200) {
    pending_.pop_front();  // 1xx replies are interim: the final one is still to come
  }
  return taken;
}

std::size_t HttpReplyFramer::consume(std::string_view bytes) {
  std::size_t total = 0;
  while (total < bytes.size() && !lost_) {
    if (pending_.empty()) {
      lost_ = true;  // bytes no request asked for
      break;
    }
    const std::size_t taken = parse(bytes.substr(total));
    if (taken == 0) break;
    total += taken;
  }
  return total;
}

void HttpReplyFramer::feed(std::string_view bytes) {
  if (lost_) return;
  // The parser takes a head or a chunk line only whole; a piece cut off at the end of a
  // read waits here for the rest. Body bytes pass without being copied.
  if (partial_.empty()) {
    bytes.remove_prefix(consume(bytes));
    if (!lost_) partial_.assign(bytes);
  } else {
    partial_.append(bytes);
    partial_.erase(0, consume(partial_));
  }
  // Past the limit the framing gives up: the bytes pass on as they come and the reply
  // ends with the connection.
  if (partial_.size() > kReplyHeadLimit) lost_ = true;
  if (lost_) std::string().swap(partial_);
}

}  // namespace orvan::engine
