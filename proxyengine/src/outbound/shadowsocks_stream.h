// A stream to a shadowsocks server: what is written goes out sealed in chunks, what is
// read comes back opened. A chunk whose tag fails ends the stream at once.
#pragma once

#include "outbound/shadowsocks_cipher.h"
#include "relay/tcp_stream.h"

namespace orvan::engine {

class ShadowsocksStream final : public Stream {
 public:
  ShadowsocksStream(boost::asio::ip::tcp::socket socket, shadowsocks::Method method,
                    std::span<const std::uint8_t> key);

  boost::asio::awaitable<void> waitReadable(boost::system::error_code& ec) override;
  boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer,
                                               boost::system::error_code& ec) override;
  boost::asio::awaitable<void> writeAll(boost::asio::const_buffer buffer,
                                        boost::system::error_code& ec) override;
  void shutdownSend() override;
  void close() override;

 private:
  // Opens whatever whole chunks are buffered; true when plaintext is pending. A broken
  // chunk sets `ec` and closes the connection.
  bool openBuffered(boost::system::error_code& ec);

  TcpStream tcp_;
  shadowsocks::Sealer sealer_;
  shadowsocks::Opener opener_;
  shadowsocks::Bytes sealed_;
};

}  // namespace orvan::engine
