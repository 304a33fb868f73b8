// Reaches targets through a SOCKS5 proxy (no authentication or user name and password).
#pragma once

#include "config/model.h"
#include "outbound/outbound.h"

namespace orvan::engine {

class Socks5Upstream final : public Outbound {
 public:
  explicit Socks5Upstream(Socks5ProxySettings settings) : settings_(std::move(settings)) {}
  boost::asio::awaitable<std::unique_ptr<Stream>> open(const Target& target,
                                                       const DialOptions& options,
                                                       boost::system::error_code& ec) override;

 private:
  Socks5ProxySettings settings_;
};

}  // namespace orvan::engine
