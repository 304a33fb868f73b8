// Systems without splice: relays always copy, and this is never reached.
#include "relay/splice_pump.h"

#if !defined(__linux__)

namespace orvan::engine {

boost::asio::awaitable<std::optional<PumpEnd>> spliceOneWay(
    boost::asio::ip::tcp::socket&, boost::asio::ip::tcp::socket&,
    const std::function<void(std::size_t)>&) {
  co_return std::nullopt;
}

}  // namespace orvan::engine

#endif
