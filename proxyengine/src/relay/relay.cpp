#include "relay/relay.h"

#include "relay/splice_pump.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace orvan::engine {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// Where every piece the sink has taken is counted, whichever path moved it.
struct Tally {
  std::atomic<std::uint64_t>& counter;
  std::atomic<std::uint64_t>& total;
  Clock::time_point& activity;

  void operator()(std::size_t n) const {
    counter.fetch_add(n, std::memory_order_relaxed);
    total.fetch_add(n, std::memory_order_relaxed);
    activity = Clock::now();
  }
};

// Only eof is an end; every other error (streams turn a cut inside a TLS record or a
// shadowsocks chunk into one) means the bytes stopped short.
PumpEnd endOfSource(const boost::system::error_code& ec) {
  return ec == asio::error::eof ? PumpEnd::SourceEnded : PumpEnd::SourceFailed;
}

asio::awaitable<PumpEnd> pump(Stream& from, Stream& to, BufferPool& buffers, const Tally& tally,
                              const std::function<void(std::string_view)>& delivered,
                              RelayPath path) {
  boost::system::error_code ec;
  bool mayMoveInKernel = kSpliceAvailable && path == RelayPath::Fastest && !delivered;
  for (;;) {
    // A stream that held bytes of its own (a replayed prefix) offers its socket once they
    // are through, so the check comes before every wait.
    if (mayMoveInKernel) {
      auto* source = from.plainSocket();
      auto* sink = to.plainSocket();
      if (source && sink) {
        const std::function<void(std::size_t)> moved = std::cref(tally);
        const std::optional<PumpEnd> end = co_await spliceOneWay(*source, *sink, moved);
        if (end) co_return *end;
        // No pipe to be had: this direction copies from here on.
        mayMoveInKernel = false;
      }
    }
    co_await from.waitReadable(ec);
    if (ec) co_return endOfSource(ec);
    // The buffer is held only while the source has bytes: it goes back before the next
    // wait, so an idle tunnel holds none. While a direction is busy, reads follow each
    // other without a trip through the reactor; only a read that finds nothing waits.
    auto buffer = buffers.acquire();
    const auto space = asio::buffer(buffer.get(), BufferPool::kBufferSize);
    bool drained = false;
    while (!drained) {
      std::size_t n = from.readReady(space, ec);
      if (ec == asio::error::operation_not_supported) {
        n = co_await from.readSome(space, ec);
        // Such a stream cannot be asked; a short read is the sign it is drained for now.
        drained = n < BufferPool::kBufferSize;
      } else if (ec == asio::error::would_block) {
        ec = {};
        break;
      }
      if (n > 0) {
        tally.activity = Clock::now();
        boost::system::error_code writeError;
        co_await to.writeAll(asio::buffer(buffer.get(), n), writeError);
        if (writeError) co_return PumpEnd::SinkFailed;
        if (delivered) delivered(std::string_view(reinterpret_cast<const char*>(buffer.get()), n));
        tally(n);
      }
      if (ec) co_return endOfSource(ec);
    }
  }
}

// One direction of a tunnel: when the source ends, the end is passed on and the other
// direction may go on; when the source fails, the sink is reset rather than ended, so a
// transfer that the end of the connection delimits (an HTTP/1.0 body, a raw protocol) is
// seen as cut, not as complete; when the receiver is gone, nothing more can be delivered
// either way, so the source is closed too.
asio::awaitable<void> tunnelDirection(Stream& from, Stream& to, BufferPool& buffers,
                                      std::atomic<std::uint64_t>& counter,
                                      std::atomic<std::uint64_t>& total,
                                      Clock::time_point& activity, RelayPath path) {
  const Tally tally{counter, total, activity};
  const PumpEnd end = co_await pump(from, to, buffers, tally, {}, path);
  switch (end) {
    case PumpEnd::SourceEnded:
      co_await to.finishSending();
      break;
    case PumpEnd::SourceFailed:
      to.reset();
      from.close();
      break;
    case PumpEnd::SinkFailed:
      from.close();
      break;
  }
}

// A tunnel's one idle deadline, kept as a plain timer rather than as a third branch beside
// the two directions: a branch of an awaitable operator holds a coroutine frame, a spawned
// thread and a cancellation slot for as long as the tunnel lives, however long it idles.
// When nothing moved for `idle`, both streams are closed, which ends both directions. The
// timer's handler runs on the relay's own executor and does nothing once the relay is done.
class IdleDeadline {
 public:
  IdleDeadline(const asio::any_io_executor& executor, Stream& client, Stream& upstream,
               Clock::time_point& activity, std::chrono::milliseconds idle)
      : state_(std::make_shared<State>(executor, client, upstream, activity, idle)) {
    arm(state_);
  }
  IdleDeadline(const IdleDeadline&) = delete;
  IdleDeadline& operator=(const IdleDeadline&) = delete;
  ~IdleDeadline() {
    state_->done = true;
    state_->timer.cancel();
  }

 private:
  struct State {
    State(const asio::any_io_executor& executor, Stream& clientStream, Stream& upstreamStream,
          Clock::time_point& lastActivity, std::chrono::milliseconds idleLimit)
        : timer(executor),
          client(clientStream),
          upstream(upstreamStream),
          activity(lastActivity),
          idle(idleLimit) {}
    asio::steady_timer timer;
    Stream& client;
    Stream& upstream;
    Clock::time_point& activity;
    std::chrono::milliseconds idle;
    bool done = false;
  };

  static void arm(const std::shared_ptr<State>& state) {
    state->timer.expires_at(state->activity + state->idle);
    state->timer.async_wait([state](const boost::system::error_code&) {
      if (state->done) return;
      if (Clock::now() < state->activity + state->idle) {
        arm(state);
        return;
      }
      state->client.close();
      state->upstream.close();
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

asio::awaitable<PumpEnd> pumpOneWay(Stream& from, Stream& to, BufferPool& buffers,
                                    std::atomic<std::uint64_t>& counter,
                                    std::atomic<std::uint64_t>& total, Clock::time_point& activity,
                                    std::function<void(std::string_view)> delivered) {
  const Tally tally{counter, total, activity};
  co_return co_await pump(from, to, buffers, tally, delivered, RelayPath::Copy);
}

asio::awaitable<void> idleWatchdog(Clock::time_point& activity, std::chrono::milliseconds idle) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto deadline = activity + idle;
    if (Clock::now() >= deadline) co_return;
    timer.expires_at(deadline);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
  }
}

asio::awaitable<void> relayBothWays(Stream& client, Stream& upstream, RelayContext context) {
  auto& activity = context.activity;
  activity = Clock::now();
  auto& record = context.record;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const IdleDeadline deadline(executor, client, upstream, activity, context.idle);
  co_await (tunnelDirection(client, upstream, context.buffers, record.upload, context.totals.upload,
                            activity, context.path) &&
            tunnelDirection(upstream, client, context.buffers, record.download,
                            context.totals.download, activity, context.path));
  client.close();
  upstream.close();
}

}  // namespace orvan::engine
