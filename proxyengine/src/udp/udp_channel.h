// Datagrams to targets through one outbound, for one association: a DIRECT socket pair, a
// shadowsocks server's UDP port, a trojan server's TLS stream. Replies come back through
// the delivery the channel was opened with, on the association's own thread.
#pragma once

#include "relay/target.h"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <span>

namespace orvan::engine {

// A reply: where it came from, and its data (valid only during the call).
using UdpDelivery =
    std::function<void(const Target& source, std::span<const std::uint8_t> payload)>;

class UdpChannel {
 public:
  virtual ~UdpChannel() = default;
  // Sends one datagram to `target`. It may wait for a name lookup, never for the peer:
  // a datagram that cannot leave now without queueing beyond a small bound is dropped
  // (false), as the network itself would drop it. `payload` must stay valid until then.
  virtual boost::asio::awaitable<bool> send(const Target& target,
                                            std::span<const std::uint8_t> payload) = 0;
  // Ends the channel: its sockets close and nothing more is delivered. Safe to repeat.
  virtual void close() = 0;
  // Whether it has ended, by close() or because its server went away.
  virtual bool closed() const = 0;
};

// The largest datagram an IP packet carries; what every receive buffer holds.
inline constexpr std::size_t kMaxDatagram = 65535;

}  // namespace orvan::engine
