// Datagrams straight to their targets: one socket per address family, opened with the
// first datagram of that family, each bound to an ephemeral port of its own. Replies from
// any source are delivered with that source's address, as a host's own UDP socket would
// receive them (a DNS server may answer from another address of its own; a peer behind a
// NAT from another port).
#pragma once

#include "runtime/name_resolver.h"
#include "udp/udp_channel.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvan::engine {

class DirectUdpChannel final : public UdpChannel,
                               public std::enable_shared_from_this<DirectUdpChannel> {
 public:
  // `resolver` (may be null: literals only) looks up names within `lookupTimeout`.
  DirectUdpChannel(boost::asio::any_io_executor executor, NameResolver* resolver,
                   std::chrono::milliseconds lookupTimeout, UdpDelivery deliver);

  boost::asio::awaitable<bool> send(const Target& target,
                                    std::span<const std::uint8_t> payload) override;
  void close() override;
  bool closed() const override { return closed_; }

 private:
  // A name's address, looked up with its first datagram and kept for the channel's life
  // (as the association keeps its route): a lookup per datagram would hold one of the
  // resolver's few slots for every packet of a game or a call.
  static constexpr std::size_t kMostNames = 256;
  boost::asio::awaitable<std::optional<boost::asio::ip::address>> addressOf(
      const std::string& host);
  boost::asio::ip::udp::socket* socketFor(const boost::asio::ip::udp& family);
  static boost::asio::awaitable<void> receiveLoop(std::shared_ptr<DirectUdpChannel> self,
                                                  boost::asio::ip::udp::socket& socket);

  boost::asio::any_io_executor executor_;
  NameResolver* resolver_;
  std::chrono::milliseconds lookupTimeout_;
  UdpDelivery deliver_;
  std::optional<boost::asio::ip::udp::socket> v4_;
  std::optional<boost::asio::ip::udp::socket> v6_;
  std::unordered_map<std::string, boost::asio::ip::address> addresses_;
  bool closed_ = false;
};

// The address a reply came from, as a target: IPv4-mapped IPv6 addresses as IPv4.
Target sourceOf(const boost::asio::ip::udp::endpoint& sender);

}  // namespace orvan::engine
