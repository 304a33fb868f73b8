// Reaches targets through an HTTP proxy's CONNECT method.
#pragma once

#include "config/model.h"
#include "outbound/outbound.h"

namespace orvan::engine {

class HttpUpstream final : public Outbound {
 public:
  explicit HttpUpstream(HttpProxySettings settings) : settings_(std::move(settings)) {}
  boost::asio::awaitable<std::unique_ptr<Stream>> open(const Target& target,
                                                       const DialOptions& options,
                                                       boost::system::error_code& ec) override;

  // The CONNECT request this upstream sends for `target`.
  std::string connectRequest(const Target& target) const;

 private:
  HttpProxySettings settings_;
};

}  // namespace orvan::engine
