#include "udp/direct_udp_channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace orvan::engine {

namespace asio = boost::asio;
using asio::ip::udp;

Target sourceOf(const udp::endpoint& sender) {
  auto address = sender.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return {address.to_string(), sender.port()};
}

DirectUdpChannel::DirectUdpChannel(asio::any_io_executor executor, NameResolver* resolver,
                                   std::chrono::milliseconds lookupTimeout, UdpDelivery deliver)
    : executor_(std::move(executor)),
      resolver_(resolver),
      lookupTimeout_(lookupTimeout),
      deliver_(std::move(deliver)) {}

udp::socket* DirectUdpChannel::socketFor(const udp& family) {
  auto& slot = family == udp::v4() ? v4_ : v6_;
  if (slot) return &*slot;
  udp::socket socket(executor_);
  boost::system::error_code ec;
  socket.open(family, ec);
  if (!ec) socket.bind(udp::endpoint(family, 0), ec);
  // Sends must never wait: a full send buffer drops the datagram instead.
  if (!ec) socket.non_blocking(true, ec);
  if (ec) return nullptr;
  slot.emplace(std::move(socket));
  asio::co_spawn(executor_, receiveLoop(shared_from_this(), *slot), asio::detached);
  return &*slot;
}

asio::awaitable<bool> DirectUdpChannel::send(const Target& target,
                                             std::span<const std::uint8_t> payload) {
  if (closed_) co_return false;
  auto address = target.address();
  if (!address) {
    address = co_await addressOf(target.host);
    if (!address || closed_) co_return false;
  }
  const udp::endpoint endpoint(*address, target.port);
  auto* socket = socketFor(endpoint.protocol());
  if (!socket) co_return false;
  boost::system::error_code ec;
  socket->send_to(asio::buffer(payload.data(), payload.size()), endpoint, 0, ec);
  co_return !ec;
}

asio::awaitable<std::optional<asio::ip::address>> DirectUdpChannel::addressOf(
    const std::string& host) {
  if (auto known = addresses_.find(host); known != addresses_.end()) co_return known->second;
  if (!resolver_) co_return std::nullopt;
  boost::system::error_code ec;
  const auto addresses = co_await resolver_->resolve(host, lookupTimeout_, ec);
  if (ec || addresses.empty()) co_return std::nullopt;
  if (addresses_.size() >= kMostNames) addresses_.clear();
  addresses_[host] = addresses.front();
  co_return addresses.front();
}

asio::awaitable<void> DirectUdpChannel::receiveLoop(std::shared_ptr<DirectUdpChannel> self,
                                                    udp::socket& socket) {
  std::vector<std::uint8_t> buffer(kMaxDatagram);
  for (;;) {
    udp::endpoint sender;
    auto [ec, size] = co_await socket.async_receive_from(asio::buffer(buffer), sender,
                                                         asio::as_tuple(asio::use_awaitable));
    if (self->closed_ || ec == asio::error::operation_aborted) co_return;
    // Other errors (an ICMP unreachable reported on the socket) end no more than one
    // datagram's journey.
    if (ec) continue;
    self->deliver_(sourceOf(sender), std::span(buffer.data(), size));
  }
}

void DirectUdpChannel::close() {
  closed_ = true;
  boost::system::error_code ignored;
  if (v4_) v4_->close(ignored);
  if (v6_) v6_->close(ignored);
}

}  // namespace orvan::engine
