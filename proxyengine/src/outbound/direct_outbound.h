#pragma once

#include "outbound/outbound.h"

namespace orvan::engine {

class DirectOutbound final : public Outbound {
 public:
  boost::asio::awaitable<std::unique_ptr<Stream>> open(const Target& target,
                                                       const DialOptions& options,
                                                       boost::system::error_code& ec) override;
  boost::asio::awaitable<std::shared_ptr<UdpChannel>> openUdp(
      const Target& first, const DialOptions& options, UdpDelivery deliver,
      boost::system::error_code& ec) override;
};

}  // namespace orvan::engine
