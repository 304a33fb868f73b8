#include "relay/tcp_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  // Only the direct reads and writes below see this: they must never block the thread.
  // Asio's own asynchronous operations behave the same either way.
  socket_.non_blocking(true, ignored);
}

asio::awaitable<void> TcpStream::waitReadable(boost::system::error_code& ec) {
  drained_ = false;
  std::tie(ec) = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, kNoThrow);
}

asio::awaitable<std::size_t> TcpStream::readSome(asio::mutable_buffer buffer,
                                                 boost::system::error_code& ec) {
  drained_ = false;
  auto [error, n] = co_await socket_.async_read_some(buffer, kNoThrow);
  ec = error;
  co_return n;
}

std::size_t TcpStream::readReady(asio::mutable_buffer buffer, boost::system::error_code& ec) {
  // A busy download drains the socket at almost every read; the read after that would only
  // come back empty, one system call per burst for nothing.
  if (drained_ && buffer.size() > 0) {
    ec = asio::error::would_block;
    return 0;
  }
  const std::size_t n = socket_.read_some(buffer, ec);
  if (wouldBlock(ec)) ec = asio::error::would_block;
  drained_ = !ec && n < buffer.size();
  return n;
}

asio::awaitable<void> TcpStream::writeAll(asio::const_buffer buffer,
                                          boost::system::error_code& ec) {
  // Most writes fit the socket's send buffer at once: write directly and leave only what
  // did not fit to the reactor, instead of a trip through it for every write.
  ec = {};
  while (buffer.size() > 0) {
    const std::size_t n = socket_.write_some(buffer, ec);
    buffer += n;
    if (ec) break;
  }
  if (!ec || buffer.size() == 0) co_return;
  if (!wouldBlock(ec)) co_return;
  std::tie(ec, std::ignore) = co_await asio::async_write(socket_, buffer, kNoThrow);
}

void TcpStream::shutdownSend() {
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void TcpStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TcpStream::reset() { resetSocket(socket_); }

void resetSocket(asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) return;
  // Lingering for no time makes close() drop what is unsent and send a reset.
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace orvan::engine
