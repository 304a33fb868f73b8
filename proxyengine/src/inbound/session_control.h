// What every session of the mixed port shares, whichever protocol its client speaks.
#pragma once

#include "config/model.h"
#include "protocol/http_request_parser.h"
#include "relay/buffer_pool.h"
#include "relay/tcp_stream.h"
#include "runtime/service_state.h"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace orvan::engine {

// A client's handshake (a SOCKS5 request, an HTTP request head, a chunk header) never
// needs more than this.
constexpr std::size_t kHandshakeLimit = HttpRequestParser::kHeadLimit + 4096;

// What a session holds that the controller may need to close from another thread.
struct SessionControl {
  std::unique_ptr<TcpStream> client;
  std::shared_ptr<Stream> upstream;
  std::chrono::steady_clock::time_point activity = std::chrono::steady_clock::now();
  bool clientSendClosed = false;
  // Set when the session is closed from outside (DELETE /connections): what it was
  // waiting for is cancelled, and the exception that ends it then is no fault.
  bool closed = false;
  // Ends the session from any thread, as the controller does: marks it closed and cancels
  // whatever it awaits (a dial, an upstream's handshake), which a mere abort of its
  // sockets would leave running. Set by the session when it starts.
  std::function<void()> closer;
  // Set once the client has had its answer to the handshake (a SOCKS5 reply, an HTTP
  // status); until then, and before any upstream bytes, a failure can still be answered.
  bool replied = false;

  void abort() {
    client->close();
    if (upstream) upstream->close();
  }
};

using ControlPtr = std::shared_ptr<SessionControl>;

// What a session reads once at its start and keeps to its end: a session holds no
// configuration, only the timeouts in force when it began.
struct SessionContext {
  ServiceState& state;
  TimeoutConfig timeouts;
  std::uint16_t ownPort;  // the mixed port, which no request may aim back at
};

// Writes `bytes` to the client. A failure needs no answer here: the client is gone, and
// whatever the session does with it next fails too.
boost::asio::awaitable<void> send(Stream& stream, std::string_view bytes);

// Answers the client's handshake; from then on a fault no longer owes it an answer.
boost::asio::awaitable<void> reply(SessionControl& control, std::string_view bytes);

// Closes the client's connection, if it is still open, so that the last answer it was
// sent (a refusal, above all) reaches it: see the definition. What the client still sends
// is read into a relay buffer borrowed from `buffers` only while there are bytes to read.
boost::asio::awaitable<void> closeAfterLastAnswer(TcpStream& client, BufferPool& buffers);

}  // namespace orvan::engine
