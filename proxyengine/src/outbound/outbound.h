// An outbound opens a byte stream to a target: directly, or through an upstream proxy.
#pragma once

#include "relay/stream.h"
#include "relay/target.h"
#include "runtime/name_resolver.h"
#include "udp/udp_channel.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace orvan::engine {

struct DialOptions {
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds handshakeTimeout{10'000};
  // The target's addresses when routing already looked its name up, so it is not looked up
  // twice; empty when it did not.
  std::vector<boost::asio::ip::address> resolved;
  // The proxy's own port: a direct dial never connects back to it (0: no such port).
  std::uint16_t ownPort = 0;
  // Looks names up; null only where every name is an address literal.
  NameResolver* resolver = nullptr;
};

class Outbound {
 public:
  virtual ~Outbound() = default;
  // Null with `ec` set when the target cannot be reached.
  virtual boost::asio::awaitable<std::unique_ptr<Stream>> open(const Target& target,
                                                               const DialOptions& options,
                                                               boost::system::error_code& ec) = 0;
  // A channel for the datagrams of one association, whose first datagram goes to `first`
  // (trojan names it in its request). Null with `ec` set when it cannot be opened;
  // operation_not_supported for an outbound that carries no UDP (HTTP and SOCKS5
  // upstreams, which the engine reaches over TCP alone).
  virtual boost::asio::awaitable<std::shared_ptr<UdpChannel>> openUdp(
      const Target& first, const DialOptions& options, UdpDelivery deliver,
      boost::system::error_code& ec);
  // Drops what the outbound keeps of earlier tunnels to resume them quickly (a TLS
  // session); open tunnels are not touched.
  virtual void forgetSessions() {}
};

}  // namespace orvan::engine
