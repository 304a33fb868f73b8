#include "outbound/shadowsocks_upstream.h"

#include "outbound/dial.h"
#include "outbound/shadowsocks_stream.h"
#include "protocol/socks5.h"
#include "relay/first_write_stream.h"
#include "udp/shadowsocks_udp_channel.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

namespace orvan::engine {

namespace asio = boost::asio;

ShadowsocksUpstream::ShadowsocksUpstream(ShadowsocksProxySettings settings)
    : settings_(std::move(settings)), method_(shadowsocks::methodNamed(settings_.cipher)) {
  // The password's key is the same for every connection; only the salts change.
  if (method_) key_ = shadowsocks::deriveKey(settings_.password, shadowsocks::keySize(*method_));
}

asio::awaitable<std::unique_ptr<Stream>> ShadowsocksUpstream::open(const Target& target,
                                                                   const DialOptions& options,
                                                                   boost::system::error_code& ec) {
  const std::string address = socks5::encodeAddress(target);
  if (address.empty() || !method_) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  auto socket = co_await dialServer(settings_.server, settings_.port, options.connectTimeout,
                                    options.resolver, ec);
  if (ec) co_return nullptr;
  const auto executor = socket.get_executor();
  // The target goes out sealed in one chunk with the client's first bytes (the chunk
  // limit bounds both), so the first chunk's size tells nothing apart from any other.
  co_return std::make_unique<FirstWriteStream>(
      std::make_unique<ShadowsocksStream>(std::move(socket), *method_, key_), address,
      shadowsocks::kMaxPayload, executor);
}

asio::awaitable<std::shared_ptr<UdpChannel>> ShadowsocksUpstream::openUdp(
    const Target& /*first*/, const DialOptions& options, UdpDelivery deliver,
    boost::system::error_code& ec) {
  if (!method_) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  auto server = asio::ip::make_address(settings_.server, ec);
  if (ec) {
    if (!options.resolver) co_return nullptr;
    ec = {};
    const auto addresses =
        co_await options.resolver->resolveServer(settings_.server, options.connectTimeout, ec);
    if (ec) co_return nullptr;
    if (addresses.empty()) {
      ec = asio::error::host_not_found;
      co_return nullptr;
    }
    server = addresses.front();
  }
  const asio::ip::udp::endpoint endpoint(server, settings_.port);
  asio::ip::udp::socket socket(co_await asio::this_coro::executor);
  socket.open(endpoint.protocol(), ec);
  // Connected, so the kernel lets in the server's datagrams alone.
  if (!ec) socket.connect(endpoint, ec);
  if (!ec) socket.non_blocking(true, ec);
  if (ec) co_return nullptr;
  auto channel = std::make_shared<ShadowsocksUdpChannel>(std::move(socket), *method_, key_,
                                                         std::move(deliver));
  channel->start();
  co_return channel;
}

}  // namespace orvan::engine
