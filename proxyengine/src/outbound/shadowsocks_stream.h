// A stream to a shadowsocks server: what is written goes out sealed in chunks, what is
// read comes back opened. A chunk whose tag fails ends the stream at once. Buffers exist
// only while bytes move: a write seals into one of its own size, and the opener gives
// its buffer back (or keeps just an unfinished chunk) before every wait, so an idle
// stream holds none.
#pragma once

#include "protocol/shadowsocks_codec.h"
#include "relay/tcp_stream.h"

namespace orvan::engine {

class ShadowsocksStream final : public Stream {
 public:
  ShadowsocksStream(boost::asio::ip::tcp::socket socket, shadowsocks::Method method,
                    std::span<const std::uint8_t> key);

  boost::asio::awaitable<void> waitReadable(boost::system::error_code& ec) override;
  boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer,
                                               boost::system::error_code& ec) override;
  std::size_t readReady(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) override;
  boost::asio::awaitable<void> writeAll(boost::asio::const_buffer buffer,
                                        boost::system::error_code& ec) override;
  void shutdownSend() override;
  void close() override;
  void reset() override;

 private:
  // Opens whatever whole chunks are buffered; true when plaintext is pending. A broken
  // chunk sets `ec` and closes the connection.
  bool openBuffered(boost::system::error_code& ec);
  // Copies opened plaintext into `buffer`, as much as is opened and fits.
  std::size_t handOver(boost::asio::mutable_buffer buffer);
  // A connection that ends inside a chunk was cut, not finished.
  void markCut(boost::system::error_code& ec) const;

  TcpStream tcp_;
  shadowsocks::Sealer sealer_;
  shadowsocks::Opener opener_;
};

}  // namespace orvan::engine
