#include "runtime/traffic_meter.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {

namespace asio = boost::asio;

asio::awaitable<void> TrafficMeter::run(const ConnectionTable& connections) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const TrafficSum start = connections.totalsSum();
  std::uint64_t lastUp = start.upload;
  std::uint64_t lastDown = start.download;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(1);
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const TrafficSum now = connections.totalsSum();
    const std::uint64_t up = now.upload;
    const std::uint64_t down = now.download;
    upRate_.store(up - lastUp, std::memory_order_relaxed);
    downRate_.store(down - lastDown, std::memory_order_relaxed);
    lastUp = up;
    lastDown = down;
  }
}

}  // namespace orvan::engine
