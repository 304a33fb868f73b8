// A stream whose upstream protocol opens with a header of its own (the target, for trojan
// and shadowsocks). The header is held back and goes out in one write with the client's
// first bytes, so the first packet on the wire has no size of its own that marks the
// protocol, and a tunnel costs no extra packet. When the client stays quiet (the target
// speaks first) and someone waits to read, the header goes out alone after a short grace.
#pragma once

#include "relay/stream.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace orvan::engine {

class FirstWriteStream final : public Stream {
 public:
  // How long a wait for the target's bytes holds the header back for the client's data.
  static constexpr std::chrono::milliseconds kHeaderGrace{50};

  // `firstWriteLimit` bounds the header and client bytes sent together (one TLS record,
  // one shadowsocks chunk).
  FirstWriteStream(std::unique_ptr<Stream> inner, std::string header, std::size_t firstWriteLimit,
                   const boost::asio::any_io_executor& executor);

  boost::asio::awaitable<void> waitReadable(boost::system::error_code& ec) override;
  boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer,
                                               boost::system::error_code& ec) override;
  std::size_t readReady(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) override;
  boost::asio::awaitable<void> writeAll(boost::asio::const_buffer buffer,
                                        boost::system::error_code& ec) override;
  void shutdownSend() override;
  boost::asio::awaitable<void> finishSending() override;
  void close() override;
  void reset() override;

  Stream& inner() { return *inner_; }

 private:
  enum class HeaderState { Pending, Sending, Sent };

  // Returns once the header is out, sending it alone if no write took it within the grace.
  boost::asio::awaitable<void> headerSentOrAlone(boost::system::error_code& ec);
  boost::asio::awaitable<void> sendHeader(boost::asio::const_buffer firstData, std::size_t& taken,
                                          boost::system::error_code& ec);
  boost::asio::awaitable<void> untilHeaderSettled();
  void settleHeader(const boost::system::error_code& ec);
  void abandonHeader();

  std::unique_ptr<Stream> inner_;
  std::string header_;
  std::size_t firstWriteLimit_;
  HeaderState headerState_ = HeaderState::Pending;
  boost::system::error_code headerError_;
  // Never expires on its own; set to the past once the header is settled, which wakes
  // every waiter and lets later waits pass at once.
  boost::asio::steady_timer headerSettled_;
};

}  // namespace orvan::engine
