#pragma once

#include "relay/stream.h"

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace orvan::engine {

// Closes `socket` with a reset instead of an end (see Stream::reset).
void resetSocket(boost::asio::ip::tcp::socket& socket);

class TcpStream final : public Stream {
 public:
  explicit TcpStream(boost::asio::ip::tcp::socket socket);

  boost::asio::awaitable<void> waitReadable(boost::system::error_code& ec) override;
  boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer,
                                               boost::system::error_code& ec) override;
  std::size_t readReady(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) override;
  boost::asio::ip::tcp::socket* plainSocket() override { return &socket_; }
  boost::asio::awaitable<void> writeAll(boost::asio::const_buffer buffer,
                                        boost::system::error_code& ec) override;
  void shutdownSend() override;
  void close() override;
  void reset() override;

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::ip::tcp::socket socket_;
  // The last read took less than it asked for: the socket had nothing more at that moment,
  // so the next readReady says would_block without asking it again. A wait clears it; the
  // wait re-arms the socket with the reactor, which then reports bytes that came meanwhile.
  bool drained_ = false;
};

}  // namespace orvan::engine
