/*
 * Serves HTTPS. makeTlsContext builds the server context, TlsListener binds its acceptor, and
 * start spawns acceptLoop, which spawns one serveConnection per accepted socket. A connection does
 * the TLS handshake, then loops: read one request, pass it to the handler, write the answer. The
 * loop ends on an error, on a drop the handler asks for, or after an answer without keep-alive.
 * Deadlines on the underlying tcp_stream bound each stage, and heads or bodies over their limits
 * get a refusal before the connection closes. The handler and the TLS context are referenced, not
 * owned.
 */
#include "tls_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>

namespace orvan::demo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;
// as_tuple hands errors back as values instead of throwing, so each await checks its own
// error_code.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

namespace {

// 1 MiB, the figure the 413 text states.
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kGoodbyeTimeout = std::chrono::seconds(2);

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

Response refusal(unsigned status, const std::string& text) {
  // The version is fixed at 11 (HTTP/1.1) because the request's head may not have been read.
  // keep_alive false adds Connection: close.
  Response response{static_cast<http::status>(status), 11};
  response.set(http::field::server, "orvan-demo-backend");
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = text;
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

// Answers a request that was not read to its end. Closing at once would make the kernel
// reset the connection over the unread bytes and the client would never see the answer,
// so the rest is read and dropped for a moment first.
asio::awaitable<void> refuseAndLinger(TlsStream& stream, Response response) {
  auto& lowest = beast::get_lowest_layer(stream);
  // One two-second deadline covers both the write and the draining; once it passes, the pending
  // operation fails and the loop below ends.
  lowest.expires_after(kGoodbyeTimeout);
  auto [writeError, written] = co_await http::async_write(stream, response, kNoThrow);
  if (writeError) co_return;
  std::array<char, 16384> sink{};
  // Drains at most 2 MiB, stopping sooner when the peer closes, the deadline passes or a read
  // fails.
  for (std::size_t drained = 0; drained < 2 * kBodyLimit;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
    if (ec) break;
    drained += n;
  }
}

asio::awaitable<void> serveConnection(tcp::socket socket, ssl::context& tls,
                                      RequestHandler& handler) {
  TlsStream stream(std::move(socket), tls);
  auto& lowest = beast::get_lowest_layer(stream);
  // The handshake must finish within 10 seconds or the connection is dropped.
  lowest.expires_after(kHandshakeTimeout);
  auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::server, kNoThrow);
  if (handshakeError) co_return;

  beast::flat_buffer buffer;
  for (;;) {
    // A parser handles one message, so a new one is made per request. The buffer outlives the loop
    // because it may already hold the next pipelined request.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    // The deadline also covers the wait for the next request, so a keep-alive connection idle for
    // 30 seconds is closed.
    lowest.expires_after(kIdleTimeout);
    auto [readError, read] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (readError == http::error::body_limit) {
      co_await refuseAndLinger(stream, refusal(413, "request body larger than 1 MiB\n"));
      co_return;
    }
    if (readError == http::error::header_limit) {
      co_await refuseAndLinger(stream, refusal(431, "request head too large\n"));
      co_return;
    }
    // Any other error, including end of stream and an expired deadline, ends the connection
    // without an answer.
    if (readError) co_return;

    // No time limit while the handler runs: a slow fault waits on purpose.
    lowest.expires_never();
    std::optional<Response> answer = co_await handler.handle(parser.get());
    if (!answer) {
      // Dropped as a crashed or overloaded server would: no answer, no TLS goodbye.
      boost::system::error_code ignored;
      // Shuts the socket down in both directions and closes it without a TLS close_notify.
      lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
      lowest.close();
      co_return;
    }
    lowest.expires_after(kIdleTimeout);
    auto [writeError, written] = co_await http::async_write(stream, *answer, kNoThrow);
    if (writeError) co_return;
    // textResponse copies the request's keep-alive choice, so this follows what the client asked
    // for.
    if (!answer->keep_alive()) break;
  }
  lowest.expires_after(kGoodbyeTimeout);
  // The TLS goodbye gets two seconds; its result is ignored.
  co_await stream.async_shutdown(kNoThrow);
}

asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, ssl::context& tls,
                                 RequestHandler& handler) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kNoThrow);
    // The destructor's close cancels the pending accept with operation_aborted, which ends the
    // loop. The shared_ptr keeps the acceptor alive while the loop is suspended.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    // A failed accept of a single connection does not stop the listener.
    if (ec) continue;
    asio::co_spawn(acceptor->get_executor(), serveConnection(std::move(socket), tls, handler),
                   asio::detached);
  }
}

}  // namespace

ssl::context makeTlsContext(const CertificateFiles& files) {
  ssl::context tls(ssl::context::tls_server);
  // Turns off SSLv2, SSLv3, TLS 1.0 and 1.1, which leaves TLS 1.2 and later.
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                  ssl::context::single_dh_use);
  // These calls throw when a file is missing or unreadable.
  tls.use_certificate_chain_file(files.serverCertificate.string());
  tls.use_private_key_file(files.serverKey.string(), ssl::context::pem);
  return tls;
}

TlsListener::TlsListener(asio::io_context& io, const tcp::endpoint& endpoint, ssl::context& tls)
    : acceptor_(std::make_shared<tcp::acceptor>(io)), tls_(tls) {
  acceptor_->open(endpoint.protocol());
  // Lets a restarted backend bind a port that still has connections in TIME_WAIT.
  acceptor_->set_option(tcp::acceptor::reuse_address(true));
  acceptor_->bind(endpoint);
  acceptor_->listen(asio::socket_base::max_listen_connections);
  // Reads back the bound address, so a request for port 0 reports the port the system chose.
  endpoint_ = acceptor_->local_endpoint();
}

TlsListener::~TlsListener() {
  boost::system::error_code ignored;
  // The error is ignored because a destructor must not throw.
  acceptor_->close(ignored);
}

void TlsListener::start(RequestHandler& handler) {
  asio::co_spawn(acceptor_->get_executor(), acceptLoop(acceptor_, tls_, handler), asio::detached);
}

}  // namespace orvan::demo
