#include "udp/shadowsocks_udp_channel.h"

#include "protocol/shadowsocks_udp.h"
#include "protocol/socks5.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace orvan::engine {

namespace asio = boost::asio;

ShadowsocksUdpChannel::ShadowsocksUdpChannel(asio::ip::udp::socket socket,
                                             shadowsocks::Method method, shadowsocks::Bytes key,
                                             UdpDelivery deliver)
    : socket_(std::move(socket)),
      method_(method),
      key_(std::move(key)),
      deliver_(std::move(deliver)) {}

void ShadowsocksUdpChannel::start() {
  asio::co_spawn(socket_.get_executor(), receiveLoop(shared_from_this()), asio::detached);
}

asio::awaitable<bool> ShadowsocksUdpChannel::send(const Target& target,
                                                  std::span<const std::uint8_t> payload) {
  if (closed_) co_return false;
  const std::string address = socks5::encodeAddress(target);
  if (address.empty()) co_return false;
  shadowsocks::Bytes plain(address.begin(), address.end());
  plain.insert(plain.end(), payload.begin(), payload.end());
  const auto wire = shadowsocks::sealDatagram(method_, key_, plain);
  boost::system::error_code ec;
  socket_.send(asio::buffer(wire), 0, ec);
  co_return !ec;
}

asio::awaitable<void> ShadowsocksUdpChannel::receiveLoop(
    std::shared_ptr<ShadowsocksUdpChannel> self) {
  std::vector<std::uint8_t> buffer(kMaxDatagram);
  for (;;) {
    auto [ec, size] = co_await self->socket_.async_receive(asio::buffer(buffer),
                                                           asio::as_tuple(asio::use_awaitable));
    if (self->closed_ || ec == asio::error::operation_aborted) co_return;
    // A refused port (the server is not there yet, or gone) is reported on a connected
    // socket; the datagrams sent meanwhile are lost, later ones may pass.
    if (ec) continue;
    // Anything that does not open under the key, or names no address, is not the
    // server's and is dropped.
    const auto plain =
        shadowsocks::openDatagram(self->method_, self->key_, std::span(buffer.data(), size));
    if (!plain) continue;
    const auto source = socks5::parseAddress(*plain);
    if (source.status != socks5::ParseStatus::Complete) continue;
    self->deliver_(source.target, std::span(*plain).subspan(source.consumed));
  }
}

void ShadowsocksUdpChannel::close() {
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace orvan::engine
