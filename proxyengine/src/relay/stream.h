// A byte stream to an upstream or a target: plain TCP here, TLS or an AEAD framing for
// the encrypted upstreams. Relays only see this interface.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>

namespace orvan::engine {

class Stream {
 public:
  virtual ~Stream() = default;

  // Waits until a read would not block. Relays wait here before they take a buffer, so
  // an idle tunnel holds no buffer memory.
  virtual boost::asio::awaitable<void> waitReadable(boost::system::error_code& ec) = 0;
  // Reads at least one byte; eof is reported through `ec`.
  virtual boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer,
                                                       boost::system::error_code& ec) = 0;
  // Writes the whole buffer.
  virtual boost::asio::awaitable<void> writeAll(boost::asio::const_buffer buffer,
                                                boost::system::error_code& ec) = 0;
  // Tells the peer no more data follows, keeping the other direction open.
  virtual void shutdownSend() = 0;
  // Ends every pending operation; safe to call more than once.
  virtual void close() = 0;
};

}  // namespace orvan::engine
