#include "outbound/tls_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

namespace {

// The most bytes one record takes on the wire: header, payload and the largest expansion.
constexpr std::size_t kRecordCiphertext = 5 + TlsStream::kRecordPayload + 256;

}  // namespace

TlsStream::TlsStream(std::shared_ptr<TlsClientContext> context, asio::ip::tcp::socket socket)
    : context_(std::move(context)), socket_(std::move(socket), context_->context()) {
  boost::system::error_code ignored;
  socket_.next_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
}

asio::awaitable<void> TlsStream::handshake(Clock::time_point deadline,
                                           boost::system::error_code& ec) {
  co_await context_->handshake(socket_, deadline, ec);
}

bool TlsStream::resumed() { return SSL_session_reused(socket_.native_handle()) == 1; }

asio::awaitable<void> TlsStream::waitReadable(boost::system::error_code& ec) {
  // Bytes already inside OpenSSL, decrypted or not, would never wake a wait on the socket.
  SSL* ssl = socket_.native_handle();
  if (SSL_has_pending(ssl) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0) co_return;
  std::tie(ec) = co_await socket_.next_layer().async_wait(asio::socket_base::wait_read, kNoThrow);
}

asio::awaitable<std::size_t> TlsStream::readSome(asio::mutable_buffer buffer,
                                                 boost::system::error_code& ec) {
  auto [error, n] = co_await socket_.async_read_some(buffer, kNoThrow);
  ec = error;
  // A record carries at most 16 KiB. While whole records are already here, decrypt them
  // into the same buffer, so a bulk download reaches the client in buffer-sized writes
  // instead of one per record. Only whole records: a partial one would wait on the peer.
  SSL* ssl = socket_.native_handle();
  while (!ec && buffer.size() - n >= kRecordPayload) {
    boost::system::error_code ignored;
    const std::size_t buffered =
        BIO_ctrl_pending(SSL_get_rbio(ssl)) + socket_.next_layer().available(ignored);
    if (SSL_pending(ssl) == 0 && buffered < kRecordCiphertext) break;
    auto [more, m] = co_await socket_.async_read_some(buffer + n, kNoThrow);
    n += m;
    if (more) break;  // reported by the next call, after these bytes are delivered
  }
  co_return n;
}

asio::awaitable<void> TlsStream::writeAll(asio::const_buffer buffer,
                                          boost::system::error_code& ec) {
  std::tie(ec, std::ignore) = co_await asio::async_write(socket_, buffer, kNoThrow);
}

void TlsStream::shutdownSend() {
  // The end of the client's data travels as the end of the TCP stream: the server passes
  // that on to the target while the other direction goes on.
  boost::system::error_code ignored;
  socket_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void TlsStream::close() {
  boost::system::error_code ignored;
  socket_.next_layer().close(ignored);
}

}  // namespace orvan::engine
