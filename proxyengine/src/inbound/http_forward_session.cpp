#include "inbound/http_forward_session.h"

#include "inbound/http_answers.h"
#include "inbound/target_dial.h"
#include "outbound/handshake_io.h"
#include "protocol/http_reply_framer.h"
#include "relay/relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

// g++ 12 pairs Asio's frame allocator with the wrong delete when it inlines this file's
// coroutines into each other and warns of a mismatch that is not there (the same frame
// operators allocate and free every frame); clang and other files see no such thing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace orvan::engine {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// One upstream connection of a forwarding session and the copy of its replies.
struct UpstreamLink {
  explicit UpstreamLink(const SessionExecutor& executor)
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

// Runs beside the session's own coroutine and may outlive it by a moment, so it holds
// what it needs itself rather than the session's context.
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
  } else if (end == PumpEnd::SourceFailed && !link->replies.settled()) {
    // The origin's connection failed inside a reply: the client must see it cut, not
    // ended (a reply the end delimits would pass as complete), so its connection is reset.
    control->clientSendClosed = true;
    control->client->reset();
    link->stream->close();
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

// How reading the next request head ended.
enum class HeadRead {
  Complete,
  ClientEnded,  // the client will send no more (it may still read)
  Unusable,     // garbage, or a head longer than the limit: owed a 400
  Failed,       // the client's connection failed, or the first head came too late
};

// Reads the next request head. Answers nothing itself: replies still under way go first.
asio::awaitable<HeadRead> readHead(ControlPtr control, std::string& buffer,
                                   HttpRequestParser& parser, Clock::time_point deadline) {
  auto& socket = control->client->socket();
  for (;;) {
    if (!buffer.empty()) {
      boost::system::error_code ec;
      std::size_t n = parser.put(asio::buffer(buffer), ec);
      buffer.erase(0, n);
      if (!ec && parser.is_header_done()) co_return HeadRead::Complete;
      if (ec && ec != http::error::need_more) co_return HeadRead::Unusable;
    }
    boost::system::error_code ec;
    // Between requests a kept-alive client may idle for long: it holds no read space then.
    co_await readSomeOnceReadable(socket, buffer, kHandshakeLimit, deadline, ec);
    if (ec == asio::error::eof) co_return HeadRead::ClientEnded;
    if (ec == asio::error::message_size) co_return HeadRead::Unusable;
    if (ec) co_return HeadRead::Failed;
  }
}

// Lets the replies under way on `link` reach the client whole, then answers with
// `answer` unless the client's connection has ended meanwhile (a reply that the origin's
// end delimits ends it).
asio::awaitable<void> answerAfterReplies(SessionControl& control, UpstreamLink* link,
                                         std::string_view answer) {
  if (link) co_await repliesThrough(*link);
  if (!control.clientSendClosed) co_await reply(control, answer);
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

asio::awaitable<void> forwardRequests(ControlPtr control, std::string buffer,
                                      const SessionContext& context, ConnectRequest& connect) {
  ServiceState& state = context.state;
  const SessionExecutor executor = co_await asio::this_coro::executor;
  std::shared_ptr<UpstreamLink> link;
  bool first = true;

  for (;;) {
    HttpRequestParser parser;
    // The first head must come promptly; later ones may wait as long as the session may
    // idle, which the watchdog around this session bounds.
    const auto deadline =
        first ? Clock::now() + context.timeouts.handshake : Clock::time_point::max();
    const HeadRead headRead = co_await readHead(control, buffer, parser, deadline);
    if (headRead == HeadRead::ClientEnded) {
      // A client that has sent all it means to (a scripted client that shuts down its
      // sending side) still reads: the replies it asked for go out before the close.
      if (link) co_await repliesThrough(*link);
      break;
    }
    if (headRead == HeadRead::Unusable) {
      co_await answerAfterReplies(*control, link.get(), kHttpBadRequest);
      break;
    }
    if (headRead == HeadRead::Failed) break;
    if (control->clientSendClosed) break;
    control->activity = Clock::now();
    const RequestHead& head = parser.head();

    if (head.method == "CONNECT") {
      if (!first) {
        co_await answerAfterReplies(*control, link.get(), kHttpBadRequest);
        break;
      }
      connect.requested = true;
      connect.target = head.target;
      connect.early = std::move(buffer);
      break;
    }
    first = false;

    auto uri = parseAbsoluteUri(head.target);
    if (!uri) {
      co_await answerAfterReplies(*control, link.get(), kHttpBadRequest);
      break;
    }
    const Target target{uri->host, uri->port};
    if (!link || link->target.host != target.host || link->target.port != target.port) {
      // The client waits for its replies in order: the ones still coming from this origin
      // go first and whole.
      if (link) co_await repliesThrough(*link);
      co_await retire(link);
      auto dialed = co_await routeAndDial(control, context, target, "http");
      if (dialed.outcome != DialOutcome::Opened) {
        const std::string refusal = httpRefusal(dialed);
        co_await reply(*control, refusal);
        break;
      }
      auto fresh = std::make_shared<UpstreamLink>(executor);
      fresh->target = target;
      fresh->stream = dialed.stream;
      fresh->record = dialed.record;
      fresh->registration = std::move(dialed.registration);
      link = fresh;
      asio::co_spawn(executor, copyReplies(link, control, state), countFaults(state.faults()));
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

}  // namespace

// The loop itself stays local to this file: compiled as an exported coroutine, g++ 12
// reports a mismatched new/delete in it that is not there.
asio::awaitable<void> serveHttp(ControlPtr control, std::string buffer,
                                const SessionContext& context, ConnectRequest& connect) {
  co_await forwardRequests(std::move(control), std::move(buffer), context, connect);
}

}  // namespace orvan::engine
