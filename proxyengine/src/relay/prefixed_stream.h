// A stream that first yields bytes already read past a handshake (a server that speaks
// first may send them together with its handshake reply), then the stream itself.
#pragma once

#include "relay/stream.h"

#include <memory>
#include <string>

namespace orvan::engine {

class PrefixedStream final : public Stream {
 public:
  PrefixedStream(std::string prefix, std::unique_ptr<Stream> inner)
      : prefix_(std::move(prefix)), inner_(std::move(inner)) {}

  boost::asio::awaitable<void> waitReadable(boost::system::error_code& ec) override {
    if (offset_ < prefix_.size()) co_return;
    co_await inner_->waitReadable(ec);
  }
  boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer,
                                               boost::system::error_code& ec) override {
    if (offset_ < prefix_.size()) co_return takePrefix(buffer);
    co_return co_await inner_->readSome(buffer, ec);
  }
  std::size_t readReady(boost::asio::mutable_buffer buffer,
                        boost::system::error_code& ec) override {
    if (offset_ < prefix_.size()) {
      ec = {};
      return takePrefix(buffer);
    }
    return inner_->readReady(buffer, ec);
  }
  // Only once the prefix is through: a read from the socket would otherwise overtake it.
  boost::asio::ip::tcp::socket* plainSocket() override {
    return offset_ < prefix_.size() ? nullptr : inner_->plainSocket();
  }
  boost::asio::awaitable<void> writeAll(boost::asio::const_buffer buffer,
                                        boost::system::error_code& ec) override {
    co_await inner_->writeAll(buffer, ec);
  }
  void shutdownSend() override { inner_->shutdownSend(); }
  void close() override { inner_->close(); }
  void reset() override { inner_->reset(); }

 private:
  std::size_t takePrefix(boost::asio::mutable_buffer buffer) {
    std::size_t n = boost::asio::buffer_copy(
        buffer, boost::asio::buffer(prefix_.data() + offset_, prefix_.size() - offset_));
    offset_ += n;
    if (offset_ == prefix_.size()) std::string().swap(prefix_), offset_ = 0;
    return n;
  }

  std::string prefix_;
  std::size_t offset_ = 0;
  std::unique_ptr<Stream> inner_;
};

// Wraps `inner` only when there is something to replay.
inline std::unique_ptr<Stream> withPrefix(std::string prefix, std::unique_ptr<Stream> inner) {
  if (prefix.empty()) return inner;
  return std::make_unique<PrefixedStream>(std::move(prefix), std::move(inner));
}

}  // namespace orvan::engine
