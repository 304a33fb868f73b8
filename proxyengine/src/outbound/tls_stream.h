// A Stream over TLS, for upstreams that speak their own protocol inside the tunnel (their
// request goes first through a FirstWriteStream around this one).
#pragma once

#include "outbound/tls_client_context.h"
#include "relay/stream.h"

#include <chrono>
#include <memory>
#include <string>

namespace orvan::engine {

class TlsStream final : public Stream {
 public:
  // The most plaintext one TLS record carries.
  static constexpr std::size_t kRecordPayload = 16384;

  TlsStream(std::shared_ptr<TlsClientContext> context, boost::asio::ip::tcp::socket socket);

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
  // Declared first so the SSL object, which refers to the context, goes before it.
  std::shared_ptr<TlsClientContext> context_;
  TlsSocket socket_;
};

}  // namespace orvan::engine
