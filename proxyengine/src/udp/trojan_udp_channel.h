// Datagrams through a trojan server: one TLS stream per association, opened with the UDP
// ASSOCIATE request, then packets both ways (protocol/trojan_udp.h). A stream is a queue:
// a datagram that finds more than a small amount still waiting to be written is dropped,
// so a stalled server costs datagrams, not memory.
#pragma once

#include "relay/stream.h"
#include "udp/udp_channel.h"

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

namespace orvan::engine {

class TrojanUdpChannel final : public UdpChannel,
                               public std::enable_shared_from_this<TrojanUdpChannel> {
 public:
  // Bytes waiting to be written beyond which a datagram is dropped.
  static constexpr std::size_t kQueueLimit = 64 * 1024;

  // `stream` has completed its TLS handshake; `request` goes out first.
  TrojanUdpChannel(std::unique_ptr<Stream> stream, std::string request,
                   const boost::asio::any_io_executor& executor, UdpDelivery deliver);
  // Starts writing and delivering.
  void start();

  boost::asio::awaitable<bool> send(const Target& target,
                                    std::span<const std::uint8_t> payload) override;
  void close() override;
  bool closed() const override { return closed_; }

 private:
  static boost::asio::awaitable<void> writeLoop(std::shared_ptr<TrojanUdpChannel> self);
  static boost::asio::awaitable<void> readLoop(std::shared_ptr<TrojanUdpChannel> self);

  std::unique_ptr<Stream> stream_;
  std::string queued_;
  // Never expires by itself; cancelled to wake the writer when something is queued.
  boost::asio::steady_timer wake_;
  UdpDelivery deliver_;
  bool closed_ = false;
};

}  // namespace orvan::engine
