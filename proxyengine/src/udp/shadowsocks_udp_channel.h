// Datagrams through a shadowsocks server's UDP port: each one sealed on its own with the
// target in front (protocol/shadowsocks_udp.h), sent from one socket connected to the
// server, so only the server's datagrams come back in; each reply names its source.
#pragma once

#include "protocol/shadowsocks_codec.h"
#include "udp/udp_channel.h"

#include <boost/asio/ip/udp.hpp>
#include <memory>

namespace orvan::engine {

class ShadowsocksUdpChannel final : public UdpChannel,
                                    public std::enable_shared_from_this<ShadowsocksUdpChannel> {
 public:
  // `socket` is connected to the server already.
  ShadowsocksUdpChannel(boost::asio::ip::udp::socket socket, shadowsocks::Method method,
                        shadowsocks::Bytes key, UdpDelivery deliver);
  // Starts delivering replies.
  void start();

  boost::asio::awaitable<bool> send(const Target& target,
                                    std::span<const std::uint8_t> payload) override;
  void close() override;
  bool closed() const override { return closed_; }

 private:
  static boost::asio::awaitable<void> receiveLoop(std::shared_ptr<ShadowsocksUdpChannel> self);

  boost::asio::ip::udp::socket socket_;
  shadowsocks::Method method_;
  shadowsocks::Bytes key_;
  UdpDelivery deliver_;
  bool closed_ = false;
};

}  // namespace orvan::engine
