// Reaches targets through a trojan server: TLS to the server, then a request naming the
// password (as a SHA-224 hash) and the target, then the tunnel's bytes both ways.
#pragma once

#include "config/model.h"
#include "outbound/outbound.h"
#include "outbound/tls_client_context.h"
#include "outbound/tls_stream.h"

#include <memory>
#include <string>

namespace orvan::engine {

class TrojanUpstream final : public Outbound {
 public:
  explicit TrojanUpstream(TrojanProxySettings settings);
  boost::asio::awaitable<std::unique_ptr<Stream>> open(const Target& target,
                                                       const DialOptions& options,
                                                       boost::system::error_code& ec) override;
  boost::asio::awaitable<std::shared_ptr<UdpChannel>> openUdp(
      const Target& first, const DialOptions& options, UdpDelivery deliver,
      boost::system::error_code& ec) override;
  void forgetSessions() override { tls_->forgetSession(); }

 private:
  // TLS to the server, handshake done; null with `ec` set when either fails.
  boost::asio::awaitable<std::unique_ptr<TlsStream>> handshakeWithServer(
      const DialOptions& options, boost::system::error_code& ec);

  TrojanProxySettings settings_;
  std::string passwordHash_;
  // Shared with every open tunnel: its session cache outlives a configuration swap.
  std::shared_ptr<TlsClientContext> tls_;
};

}  // namespace orvan::engine
