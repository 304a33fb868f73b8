#include "inbound/session.h"

#include "outbound/handshake_io.h"
#include "protocol/http_reply_framer.h"
#include "protocol/http_request_parser.h"
#include "protocol/socks5.h"
#include "relay/relay.h"
#include "relay/tcp_stream.h"
#include "runtime/router.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHandshakeLimit = HttpRequestParser::kHeadLimit + 4096;

// What a session holds that the controller may need to close from another thread.
struct SessionControl {
  std::unique_ptr<TcpStream> client;
  std::shared_ptr<Stream> upstream;
  Clock::time_point activity = Clock::now();
  bool clientSendClosed = false;
  // Set when the session is closed from outside (DELETE /connections): what it was
  // waiting for is cancelled, and the exception that ends it then is no fault.
  bool closed = false;
  // Set once the client has had its answer to the handshake (a SOCKS5 reply, an HTTP
  // status); until then, and before any upstream bytes, a failure can still be answered.
  bool replied = false;

  void abort() {
    client->close();
    if (upstream) upstream->close();
  }
};

using ControlPtr = std::shared_ptr<SessionControl>;

std::shared_ptr<ConnectionRecord> makeRecord(std::string inbound, const Target& target,
                                             const RouteDecision& route,
                                             const asio::any_io_executor& strand,
                                             const ControlPtr& control) {
  auto record = std::make_shared<ConnectionRecord>();
  record->inbound = std::move(inbound);
  record->target = target;
  record->rule = route.rule;
  record->chain = route.resolved.chain;
  record->closer = [strand, weak = std::weak_ptr<SessionControl>(control)] {
    asio::post(strand, [weak] {
      if (auto alive = weak.lock()) alive->abort();
    });
  };
  return record;
}

bool aimsAtItself(const Target& target, std::uint16_t ownPort) {
  if (target.port != ownPort) return false;
  if (target.host == "localhost") return true;
  auto address = target.address();
  return address && (address->is_loopback() || address->is_unspecified());
}

// Routes by the configuration in force now and keeps nothing of it but the decision (the
// chosen outbound): a session may outlive many configurations, and must not keep retired
// ones, with their rule tables and country data, alive.
asio::awaitable<RouteDecision> routeNow(ServiceState& state, const Target& target,
                                        std::chrono::milliseconds resolveTimeout) {
  auto active = state.active();
  if (!active) {
    RouteDecision none;
    none.resolved.reject = true;
    co_return none;
  }
  co_return co_await routeTarget(*active, target, resolveTimeout, state.resolver());
}

DialOptions dialOptions(const TimeoutConfig& timeouts, const RouteDecision& route,
                        ServiceState& state) {
  DialOptions options;
  options.resolver = &state.resolver();
  options.connectTimeout = timeouts.connect;
  options.handshakeTimeout = timeouts.handshake;
  options.resolved = route.address;
  return options;
}

asio::awaitable<void> send(Stream& stream, std::string_view bytes) {
  boost::system::error_code ignored;
  co_await stream.writeAll(asio::buffer(bytes), ignored);
}

asio::awaitable<void> reply(SessionControl& control, std::string_view bytes) {
  control.replied = true;
  co_await send(*control.client, bytes);
}

// The tunnel once its upstream is open. Bytes a client sent right behind its handshake
// (a TLS hello behind CONNECT) go upstream first. The handshake buffer is freed here: a
// tunnel may idle for hours and should hold nothing it no longer needs.
asio::awaitable<void> relayTunnel(ControlPtr control, std::string buffer, ConnectionRecord& record,
                                  ServiceState& state, std::chrono::milliseconds idle) {
  if (!buffer.empty()) {
    boost::system::error_code ec;
    co_await control->upstream->writeAll(asio::buffer(buffer), ec);
    if (ec) co_return;
    record.upload += buffer.size();
    state.connections().totals().upload += buffer.size();
    std::string().swap(buffer);
  }
  co_await relayBothWays(
      *control->client, *control->upstream,
      RelayContext{state.buffers(), state.connections().totals(), record, idle, control->activity});
}

// ---------------------------------------------------------------- SOCKS5

// Built outside the coroutines: g++ 12 cannot keep a braced array temporary alive across
// a suspension point.
std::string methodChoice(std::uint8_t method) {
  return std::string{static_cast<char>(socks5::kVersion), static_cast<char>(method)};
}

asio::awaitable<void> serveSocks5(ControlPtr control, std::string buffer, ServiceState& state,
                                  const TimeoutConfig& timeouts, std::uint16_t ownPort) {
  const auto deadline = Clock::now() + timeouts.handshake;
  auto& socket = control->client->socket();
  boost::system::error_code ec;

  auto bytes = [&] {
    return std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size());
  };

  socks5::Greeting greeting;
  while ((greeting = socks5::parseGreeting(bytes())).status == socks5::ParseStatus::NeedMore) {
    co_await readSomeWithin(socket, buffer, kHandshakeLimit, deadline, ec);
    if (ec) co_return;
  }
  if (greeting.status == socks5::ParseStatus::Malformed) co_return;
  if (!greeting.offersNoAuth) {
    co_await send(*control->client, methodChoice(socks5::kMethodNone));
    co_return;
  }
  co_await send(*control->client, methodChoice(socks5::kMethodNoAuth));
  buffer.erase(0, greeting.consumed);

  socks5::Request request;
  while ((request = socks5::parseRequest(bytes())).status == socks5::ParseStatus::NeedMore) {
    co_await readSomeWithin(socket, buffer, kHandshakeLimit, deadline, ec);
    if (ec) co_return;
  }
  if (request.status == socks5::ParseStatus::Malformed) {
    co_await reply(*control, socks5::encodeReply(socks5::Reply::GeneralFailure));
    co_return;
  }
  if (request.refusal) {
    co_await reply(*control, socks5::encodeReply(*request.refusal));
    co_return;
  }
  buffer.erase(0, request.consumed);
  const Target target = request.target;
  if (aimsAtItself(target, ownPort)) {
    co_await reply(*control, socks5::encodeReply(socks5::Reply::NotAllowed));
    co_return;
  }

  auto route = co_await routeNow(state, target, timeouts.connect);
  if (route.resolved.reject) {
    co_await reply(*control, socks5::encodeReply(socks5::Reply::NotAllowed));
    co_return;
  }
  auto strand = co_await asio::this_coro::executor;
  auto record = makeRecord("socks5", target, route, strand, control);
  auto registration = state.connections().add(record);

  auto upstream =
      co_await route.resolved.outbound->open(target, dialOptions(timeouts, route, state), ec);
  if (!upstream) {
    co_await reply(*control, socks5::encodeReply(socks5::replyFor(ec)));
    co_return;
  }
  control->upstream = std::move(upstream);
  co_await reply(*control, socks5::encodeReply(socks5::Reply::Succeeded));
  co_await relayTunnel(control, std::move(buffer), *record, state, timeouts.idle);
}

// ---------------------------------------------------------------- HTTP

std::string errorResponse(int status, std::string_view reason, std::string_view text) {
  std::string body(text);
  body += "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string failureResponse(const boost::system::error_code& ec) {
  if (ec == asio::error::timed_out)
    return errorResponse(504, "Gateway Timeout", "The destination did not answer in time.");
  if (ec == asio::error::access_denied)
    return errorResponse(502, "Bad Gateway", "The upstream proxy refused the request.");
  return errorResponse(502, "Bad Gateway", "The destination cannot be reached: " + ec.message());
}

const std::string kRejected = errorResponse(403, "Forbidden", "Blocked by a rule.");
const std::string kLoop =
    errorResponse(508, "Loop Detected", "The request is aimed at this proxy itself.");
const std::string kBadRequest = errorResponse(400, "Bad Request", "Malformed proxy request.");
const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string kInternalError =
    errorResponse(500, "Internal Server Error", "The proxy failed to handle this request.");

// One upstream connection of a forwarding session and the copy of its replies.
struct UpstreamLink {
  explicit UpstreamLink(const asio::any_io_executor& executor)
      : changed(executor, Clock::time_point::max()) {}
  Target target;
  std::shared_ptr<Stream> stream;
  std::shared_ptr<ConnectionRecord> record;
  ConnectionTable::Registration registration;
  HttpReplyFramer replies;
  // Woken when the copy ends or every reply asked for is through.
  asio::steady_timer changed;
  bool finished = false;
  bool replaced = false;
};

asio::awaitable<void> copyReplies(std::shared_ptr<UpstreamLink> link, ControlPtr control,
                                  ServiceState& state) {
  auto delivered = [raw = link.get()](std::string_view bytes) {
    raw->replies.feed(bytes);
    if (raw->replies.settled()) raw->changed.cancel();
  };
  PumpEnd end =
      co_await pumpOneWay(*link->stream, *control->client, state.buffers(), link->record->download,
                          state.connections().totals().download, control->activity, delivered);
  link->finished = true;
  link->changed.cancel();
  if (link->replaced) co_return;
  if (end == PumpEnd::SinkFailed) {
    control->abort();
  } else {
    // The origin ended its side; a reply delimited by the end must end for the client
    // too, so this client connection carries no more requests.
    control->client->shutdownSend();
    control->clientSendClosed = true;
  }
}

// Until every reply asked for on `link` is through, or the origin has ended.
asio::awaitable<void> repliesThrough(UpstreamLink& link) {
  while (!link.finished && !link.replies.settled())
    co_await link.changed.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> retire(std::shared_ptr<UpstreamLink>& link) {
  if (!link) co_return;
  link->replaced = true;
  link->stream->close();
  while (!link->finished) co_await link->changed.async_wait(asio::as_tuple(asio::use_awaitable));
  link.reset();
}

// Reads the next request head; false when the client is gone or sent garbage (a reply
// has then been sent where one is due).
asio::awaitable<bool> readHead(ControlPtr control, std::string& buffer, HttpRequestParser& parser,
                               Clock::time_point deadline) {
  auto& socket = control->client->socket();
  for (;;) {
    if (!buffer.empty()) {
      boost::system::error_code ec;
      std::size_t n = parser.put(asio::buffer(buffer), ec);
      buffer.erase(0, n);
      if (!ec && parser.is_header_done()) co_return true;
      if (ec && ec != http::error::need_more) {
        if (!control->clientSendClosed) co_await reply(*control, kBadRequest);
        co_return false;
      }
    }
    boost::system::error_code ec;
    co_await readSomeWithin(socket, buffer, kHandshakeLimit, deadline, ec);
    if (ec) {
      if (ec == asio::error::message_size && !control->clientSendClosed)
        co_await reply(*control, kBadRequest);
      co_return false;
    }
  }
}

// Passes the request body on as the client framed it; false when either side failed.
asio::awaitable<bool> forwardBody(ControlPtr control, std::string& buffer,
                                  HttpRequestParser& parser, UpstreamLink& link,
                                  ServiceState& state) {
  auto& socket = control->client->socket();
  while (!parser.is_done()) {
    boost::system::error_code ec;
    std::size_t n = buffer.empty() ? 0 : parser.put(asio::buffer(buffer), ec);
    if (ec && ec != http::error::need_more) co_return false;
    if (n > 0) {
      boost::system::error_code writeError;
      co_await link.stream->writeAll(asio::buffer(buffer.data(), n), writeError);
      if (writeError) co_return false;
      link.record->upload += n;
      state.connections().totals().upload += n;
      control->activity = Clock::now();
      buffer.erase(0, n);
      continue;
    }
    // Nothing parsed from what is buffered: only part of a chunk header is there. A
    // chunk header never needs more than a request head may take.
    co_await readSomeWithin(socket, buffer, kHandshakeLimit, Clock::time_point::max(), ec);
    if (ec) co_return false;
  }
  co_return true;
}

asio::awaitable<void> tunnel(ControlPtr control, std::string buffer, const RequestHead& head,
                             ServiceState& state, const TimeoutConfig& timeouts,
                             std::uint16_t ownPort) {
  auto authority = parseAuthority(head.target);
  if (!authority) {
    co_await reply(*control, kBadRequest);
    co_return;
  }
  const Target target{authority->host, authority->port};
  if (aimsAtItself(target, ownPort)) {
    co_await reply(*control, kLoop);
    co_return;
  }
  auto route = co_await routeNow(state, target, timeouts.connect);
  if (route.resolved.reject) {
    co_await reply(*control, kRejected);
    co_return;
  }
  auto record = makeRecord("connect", target, route, co_await asio::this_coro::executor, control);
  auto registration = state.connections().add(record);
  boost::system::error_code ec;
  auto upstream =
      co_await route.resolved.outbound->open(target, dialOptions(timeouts, route, state), ec);
  if (!upstream) {
    co_await reply(*control, failureResponse(ec));
    co_return;
  }
  control->upstream = std::move(upstream);
  co_await reply(*control, kEstablished);
  co_await relayTunnel(control, std::move(buffer), *record, state, timeouts.idle);
}

asio::awaitable<void> forwardRequests(ControlPtr control, std::string buffer, ServiceState& state,
                                      const TimeoutConfig& timeouts, std::uint16_t ownPort) {
  auto strand = co_await asio::this_coro::executor;
  std::shared_ptr<UpstreamLink> link;
  bool first = true;

  for (;;) {
    HttpRequestParser parser;
    // The first head must come promptly; later ones may wait as long as the session may
    // idle, which the watchdog around this loop bounds.
    const auto deadline = first ? Clock::now() + timeouts.handshake : Clock::time_point::max();
    const bool headRead = co_await readHead(control, buffer, parser, deadline);
    if (!headRead) break;
    if (control->clientSendClosed) break;
    control->activity = Clock::now();
    const RequestHead& head = parser.head();

    if (head.method == "CONNECT") {
      if (!first) {
        co_await reply(*control, kBadRequest);
        break;
      }
      co_await tunnel(control, std::move(buffer), head, state, timeouts, ownPort);
      break;
    }
    first = false;

    auto uri = parseAbsoluteUri(head.target);
    if (!uri) {
      co_await retire(link);
      co_await reply(*control, kBadRequest);
      break;
    }
    const Target target{uri->host, uri->port};
    if (!link || link->target.host != target.host || link->target.port != target.port) {
      // The client waits for its replies in order: the ones still coming from this origin
      // go first and whole.
      if (link) co_await repliesThrough(*link);
      co_await retire(link);
      if (aimsAtItself(target, ownPort)) {
        co_await reply(*control, kLoop);
        break;
      }
      auto route = co_await routeNow(state, target, timeouts.connect);
      if (route.resolved.reject) {
        co_await reply(*control, kRejected);
        break;
      }
      auto fresh = std::make_shared<UpstreamLink>(strand);
      fresh->target = target;
      fresh->record = makeRecord("http", target, route, strand, control);
      fresh->registration = state.connections().add(fresh->record);
      boost::system::error_code ec;
      auto stream =
          co_await route.resolved.outbound->open(target, dialOptions(timeouts, route, state), ec);
      if (!stream) {
        co_await reply(*control, failureResponse(ec));
        break;
      }
      fresh->stream = std::move(stream);
      control->upstream = fresh->stream;
      link = fresh;
      asio::co_spawn(strand, copyReplies(link, control, state), countFaults(state.faults()));
    }

    link->replies.expect(head.method == "HEAD");
    const std::string rewritten = rewriteForOrigin(head, *uri);
    boost::system::error_code ec;
    co_await link->stream->writeAll(asio::buffer(rewritten), ec);
    if (ec) break;
    link->record->upload += rewritten.size();
    state.connections().totals().upload += rewritten.size();
    const bool bodyPassed = co_await forwardBody(control, buffer, parser, *link, state);
    if (!bodyPassed) break;

    if (!head.keepAlive) {
      // The client asked for the end: let the reply finish, then close.
      co_await repliesThrough(*link);
      break;
    }
  }
  if (link) {
    link->replaced = true;
    link->stream->close();
  }
}

// Tells SOCKS5 (version 5 as the first byte) from HTTP and serves the client. `socks` says
// which it was, for the answer to a fault.
asio::awaitable<void> serveByFirstByte(ControlPtr control, ServiceState& state,
                                       const TimeoutConfig& timeouts, std::uint16_t ownPort,
                                       bool& socks) {
  std::string buffer;
  boost::system::error_code ec;
  co_await readSomeWithin(control->client->socket(), buffer, kHandshakeLimit,
                          Clock::now() + timeouts.handshake, ec);
  if (ec || buffer.empty()) co_return;
  socks = buffer[0] == socks5::kVersion;
  if (socks) {
    co_await serveSocks5(control, std::move(buffer), state, timeouts, ownPort);
  } else {
    co_await (forwardRequests(control, std::move(buffer), state, timeouts, ownPort) ||
              idleWatchdog(control->activity, timeouts.idle));
  }
}

// One client of the mixed port, registered from its first moment so that it can be closed
// whatever it is doing: closing aborts its sockets and cancels what it awaits (through the
// signal bound to this coroutine), which ends it by an exception at its next wait.
asio::awaitable<void> serveClient(tcp::socket socket, ServiceState& state, std::uint16_t ownPort,
                                  std::shared_ptr<asio::cancellation_signal> cancel,
                                  [[maybe_unused]] SessionSlots::Slot slot) {
  auto active = state.active();
  if (!active) co_return;
  const TimeoutConfig timeouts = active->config().timeouts;
  active.reset();
  auto control = std::make_shared<SessionControl>();
  control->client = std::make_unique<TcpStream>(std::move(socket));
  auto strand = co_await asio::this_coro::executor;
  const auto registration =
      state.sessions().add([strand, weak = std::weak_ptr<SessionControl>(control), cancel] {
        asio::post(strand, [weak, cancel] {
          if (auto alive = weak.lock()) {
            alive->closed = true;
            alive->abort();
          }
          cancel->emit(asio::cancellation_type::terminal);
        });
      });

  bool socks = false;
  bool faulted = false;
  try {
    co_await serveByFirstByte(control, state, timeouts, ownPort, socks);
  } catch (...) {
    faulted = !control->closed;
  }
  if (faulted) {
    state.faults().add();
    if (!control->replied && !control->upstream)
      co_await send(*control->client,
                    socks ? socks5::encodeReply(socks5::Reply::GeneralFailure) : kInternalError);
  }
  control->abort();
}

}  // namespace

void startSession(const asio::any_io_executor& strand, tcp::socket socket, ServiceState& state,
                  std::uint16_t ownPort, SessionSlots::Slot slot) {
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto cancelSlot = cancel->slot();
  asio::co_spawn(strand, serveClient(std::move(socket), state, ownPort, cancel, std::move(slot)),
                 asio::bind_cancellation_slot(
                     cancelSlot, [cancel, counted = countFaults(state.faults())](
                                     const std::exception_ptr& failure) { counted(failure); }));
}

}  // namespace orvan::engine
