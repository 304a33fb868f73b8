#include "outbound/outbound.h"

#include <boost/asio/error.hpp>

namespace orvan::engine {

boost::asio::awaitable<std::shared_ptr<UdpChannel>> Outbound::openUdp(
    const Target& /*first*/, const DialOptions& /*options*/, UdpDelivery /*deliver*/,
    boost::system::error_code& ec) {
  ec = boost::asio::error::operation_not_supported;
  co_return nullptr;
}

}  // namespace orvan::engine
