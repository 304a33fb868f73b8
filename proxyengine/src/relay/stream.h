// A byte stream to an upstream or a target: plain TCP here, TLS or an AEAD framing for
// the encrypted upstreams. Relays only see this interface.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>

namespace orvan::engine {

// A non-blocking call that found nothing to do yet (EAGAIN and EWOULDBLOCK differ on
// some systems).
inline bool wouldBlock(const boost::system::error_code& ec) {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

class Stream {
 public:
  virtual ~Stream() = default;

  // Waits until a read would not block. Relays wait here before they take a buffer, so
  // an idle tunnel holds no buffer memory.
  virtual boost::asio::awaitable<void> waitReadable(boost::system::error_code& ec) = 0;
  // Reads at least one byte; eof is reported through `ec`.
  virtual boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer,
                                                       boost::system::error_code& ec) = 0;
  // Reads what has already arrived without waiting for more: `ec` is would_block when
  // nothing has, eof at the end. A relay that reads on this way while a direction is busy
  // costs no trip through the reactor per piece. Streams that cannot tell without waiting
  // say operation_not_supported, and the relay reads them with readSome.
  virtual std::size_t readReady(boost::asio::mutable_buffer /*buffer*/,
                                boost::system::error_code& ec) {
    ec = boost::asio::error::operation_not_supported;
    return 0;
  }
  // The plain TCP socket underneath, when the stream adds nothing to it and holds no byte
  // of its own that a read would yield first; the relay then moves bytes between two such
  // sockets without copying them through the process.
  virtual boost::asio::ip::tcp::socket* plainSocket() { return nullptr; }
  // Writes the whole buffer.
  virtual boost::asio::awaitable<void> writeAll(boost::asio::const_buffer buffer,
                                                boost::system::error_code& ec) = 0;
  // Tells the peer no more data follows, keeping the other direction open.
  virtual void shutdownSend() = 0;
  // The same, once whatever the stream still holds back for the peer is out: a relay whose
  // source has ended ends its sink this way.
  virtual boost::asio::awaitable<void> finishSending() {
    shutdownSend();
    co_return;
  }
  // Ends every pending operation; safe to call more than once.
  virtual void close() = 0;
  // Closes so that the peer sees a failure (a TCP reset), not an end: what it has
  // received is then known to be cut short. Safe to call on a closed stream.
  virtual void reset() { close(); }
};

}  // namespace orvan::engine
