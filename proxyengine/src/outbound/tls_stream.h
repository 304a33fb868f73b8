// A Stream over TLS, for upstreams that speak their own request inside the tunnel
// first. That request is held back and sent in one record with the client's first
// bytes, so a tunnel costs no extra packet; when the client stays quiet (the target
// speaks first) it goes out alone after a short grace period.
#pragma once

#include "outbound/tls_client_context.h"
#include "relay/stream.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace orvan::engine {

class TlsStream final : public Stream {
 public:
  // How long a wait for the target's bytes holds the request back for the client's data.
  static constexpr std::chrono::milliseconds kHeaderGrace{50};

  TlsStream(std::shared_ptr<TlsClientContext> context, boost::asio::ip::tcp::socket socket,
            std::string header);

  // Must complete before any other call.
  boost::asio::awaitable<void> handshake(std::chrono::steady_clock::time_point deadline,
                                         boost::system::error_code& ec);
  // Whether the handshake resumed an earlier session.
  bool resumed();

  boost::asio::awaitable<void> waitReadable(boost::system::error_code& ec) override;
  boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer,
                                               boost::system::error_code& ec) override;
  boost::asio::awaitable<void> writeAll(boost::asio::const_buffer buffer,
                                        boost::system::error_code& ec) override;
  void shutdownSend() override;
  void close() override;

 private:
  enum class HeaderState { Pending, Sending, Sent };

  // Returns once the header is out, sending it alone if no write took it within the grace.
  boost::asio::awaitable<void> headerSentOrAlone(boost::system::error_code& ec);
  boost::asio::awaitable<void> sendHeader(boost::asio::const_buffer firstData, std::size_t& taken,
                                          boost::system::error_code& ec);
  boost::asio::awaitable<void> untilHeaderSettled();
  void settleHeader(const boost::system::error_code& ec);

  // Declared first so the SSL object, which refers to the context, goes before it.
  std::shared_ptr<TlsClientContext> context_;
  TlsSocket socket_;
  std::string header_;
  HeaderState headerState_ = HeaderState::Pending;
  boost::system::error_code headerError_;
  // Never expires on its own; set to the past once the header is settled, which wakes
  // every waiter and lets later waits pass at once.
  boost::asio::steady_timer headerSettled_;
};

}  // namespace orvan::engine
