#include "outbound/direct_outbound.h"

#include "outbound/dial.h"
#include "relay/tcp_stream.h"

namespace orvan::engine {

boost::asio::awaitable<std::unique_ptr<Stream>> DirectOutbound::open(
    const Target& target, const DialOptions& options, boost::system::error_code& ec) {
  auto socket = co_await dialTcp(target.host, target.port, options.resolved, options.connectTimeout,
                                 options.resolver, options.ownPort, ec);
  if (ec) co_return nullptr;
  co_return std::make_unique<TcpStream>(std::move(socket));
}

}  // namespace orvan::engine
