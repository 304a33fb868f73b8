#include "outbound/direct_outbound.h"

#include "outbound/dial.h"
#include "relay/tcp_stream.h"
#include "udp/direct_udp_channel.h"

#include <boost/asio/this_coro.hpp>

namespace orvan::engine {

boost::asio::awaitable<std::unique_ptr<Stream>> DirectOutbound::open(
    const Target& target, const DialOptions& options, boost::system::error_code& ec) {
  auto socket = co_await dialTcp(target.host, target.port, options.resolved, options.connectTimeout,
                                 options.resolver, options.ownPort, ec);
  if (ec) co_return nullptr;
  co_return std::make_unique<TcpStream>(std::move(socket));
}

boost::asio::awaitable<std::shared_ptr<UdpChannel>> DirectOutbound::openUdp(
    const Target& /*first*/, const DialOptions& options, UdpDelivery deliver,
    boost::system::error_code& /*ec*/) {
  // Sockets open with the first datagram of each address family, in send().
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  co_return std::make_shared<DirectUdpChannel>(executor, options.resolver, options.connectTimeout,
                                               std::move(deliver));
}

}  // namespace orvan::engine
