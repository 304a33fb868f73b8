/*
 * Opens tunnels through a trojan server. Each TCP or UDP open first gets a TLS stream to the
 * server with the handshake done, from handshakeWithServer, which builds every stream on one
 * shared TlsClientContext so that later tunnels can resume cached sessions. open wraps that stream
 * so the encoded request goes out ahead of the client's first bytes. openUdp instead gives the
 * stream and a UDP-associate request to a channel that is started before it is returned. Every
 * failure returns null with `ec` set.
 */
#include "outbound/trojan_upstream.h"

#include "outbound/dial.h"
#include "outbound/tls_stream.h"
#include "protocol/trojan_request.h"
#include "relay/first_write_stream.h"
#include "udp/trojan_udp_channel.h"

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

// With no SNI configured, the server address is used as the TLS name.
TlsClientSettings tlsSettings(const TrojanProxySettings& settings) {
  return {settings.sni.empty() ? settings.server : settings.sni, settings.ca, settings.alpn};
}

}  // namespace

TrojanUpstream::TrojanUpstream(TrojanProxySettings settings)
    : settings_(std::move(settings)),
      passwordHash_(trojan::passwordHash(settings_.password)),
      tls_(std::make_shared<TlsClientContext>(tlsSettings(settings_))) {}

asio::awaitable<std::unique_ptr<TlsStream>> TrojanUpstream::handshakeWithServer(
    const DialOptions& options, boost::system::error_code& ec) {
  // A context whose setup failed is reported before anything is dialed.
  if (tls_->error()) {
    ec = tls_->error();
    co_return nullptr;
  }
  auto socket = co_await dialServer(settings_.server, settings_.port, options.connectTimeout,
                                    options.resolver, ec);
  if (ec) co_return nullptr;
  // The handshake deadline is counted from after the dial, so connect time does not use up the
  // handshake timeout.
  const auto deadline = std::chrono::steady_clock::now() + options.handshakeTimeout;
  auto stream = std::make_unique<TlsStream>(tls_, std::move(socket));
  co_await stream->handshake(deadline, ec);
  if (ec) {
    // Closes the socket so a failed handshake leaves no connection open.
    stream->close();
    co_return nullptr;
  }
  co_return stream;
}

asio::awaitable<std::unique_ptr<Stream>> TrojanUpstream::open(const Target& target,
                                                              const DialOptions& options,
                                                              boost::system::error_code& ec) {
  std::string request = trojan::encodeRequest(passwordHash_, target);
  // An empty request means the target could not be encoded, so nothing is dialed.
  if (request.empty()) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  auto stream = co_await handshakeWithServer(options, ec);
  if (ec) co_return nullptr;
  // The socket was made on this coroutine's executor.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // The request rides in one record with the client's first bytes.
  co_return std::make_unique<FirstWriteStream>(std::move(stream), std::move(request),
                                               TlsStream::kRecordPayload, executor);
}

asio::awaitable<std::shared_ptr<UdpChannel>> TrojanUpstream::openUdp(
    const Target& first, const DialOptions& options, UdpDelivery deliver,
    boost::system::error_code& ec) {
  // The request names the first datagram's target; the server takes each packet's own.
  std::string request =
      trojan::encodeRequest(passwordHash_, first, trojan::kCommandUdpAssociate);
  if (request.empty()) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  auto stream = co_await handshakeWithServer(options, ec);
  if (ec) co_return nullptr;
  // The socket was made on this coroutine's executor.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<TrojanUdpChannel>(std::move(stream), std::move(request),
                                                    executor, std::move(deliver));
  // The channel starts working before the caller receives it.
  channel->start();
  co_return channel;
}

}  // namespace orvan::engine
