#include "relay/relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

asio::awaitable<PumpEnd> pumpOneWay(Stream& from, Stream& to, BufferPool& buffers,
                                    std::atomic<std::uint64_t>& counter,
                                    std::atomic<std::uint64_t>& total, Clock::time_point& activity,
                                    std::function<void(std::string_view)> delivered) {
  boost::system::error_code ec;
  for (;;) {
    co_await from.waitReadable(ec);
    if (ec) break;
    auto buffer = buffers.acquire();
    // While reads fill the whole buffer the stream is busy: keep the buffer and read on
    // without a trip through the reactor. A short read means the source is drained for
    // now, so the buffer goes back and the next wait holds none.
    std::size_t n = 0;
    do {
      n = co_await from.readSome(asio::buffer(buffer.get(), BufferPool::kBufferSize), ec);
      if (n > 0) {
        activity = Clock::now();
        boost::system::error_code writeError;
        co_await to.writeAll(asio::buffer(buffer.get(), n), writeError);
        if (writeError) co_return PumpEnd::SinkFailed;
        if (delivered) delivered(std::string_view(reinterpret_cast<const char*>(buffer.get()), n));
        counter.fetch_add(n, std::memory_order_relaxed);
        total.fetch_add(n, std::memory_order_relaxed);
        activity = Clock::now();
      }
    } while (!ec && n == BufferPool::kBufferSize);
    if (ec) break;
  }
  co_return PumpEnd::SourceEnded;
}

namespace {

// One direction of a tunnel: when the source ends, the end is passed on and the other
// direction may go on; when the receiver is gone, nothing more can be delivered either
// way, so the source is closed too.
asio::awaitable<void> tunnelDirection(Stream& from, Stream& to, BufferPool& buffers,
                                      std::atomic<std::uint64_t>& counter,
                                      std::atomic<std::uint64_t>& total,
                                      Clock::time_point& activity) {
  const PumpEnd end = co_await pumpOneWay(from, to, buffers, counter, total, activity);
  if (end == PumpEnd::SinkFailed) {
    from.close();
  } else {
    to.shutdownSend();
  }
}

}  // namespace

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
  co_await ((tunnelDirection(client, upstream, context.buffers, record.upload,
                             context.totals.upload, activity) &&
             tunnelDirection(upstream, client, context.buffers, record.download,
                             context.totals.download, activity)) ||
            idleWatchdog(activity, context.idle));
  client.close();
  upstream.close();
}

}  // namespace orvan::engine
