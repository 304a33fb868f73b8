// Reaches targets through a shadowsocks server (AEAD ciphers only).
#pragma once

#include "config/model.h"
#include "outbound/outbound.h"
#include "protocol/shadowsocks_codec.h"

namespace orvan::engine {

class ShadowsocksUpstream final : public Outbound {
 public:
  explicit ShadowsocksUpstream(ShadowsocksProxySettings settings);
  boost::asio::awaitable<std::unique_ptr<Stream>> open(const Target& target,
                                                       const DialOptions& options,
                                                       boost::system::error_code& ec) override;
  boost::asio::awaitable<std::shared_ptr<UdpChannel>> openUdp(
      const Target& first, const DialOptions& options, UdpDelivery deliver,
      boost::system::error_code& ec) override;

 private:
  ShadowsocksProxySettings settings_;
  // Unset for a cipher this build does not know (the parser lets none through).
  std::optional<shadowsocks::Method> method_;
  shadowsocks::Bytes key_;
};

}  // namespace orvan::engine
