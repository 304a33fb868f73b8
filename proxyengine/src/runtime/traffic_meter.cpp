#include "runtime/traffic_meter.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {

namespace asio = boost::asio;

asio::awaitable<void> TrafficMeter::run(const TrafficTotals& totals) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::uint64_t lastUp = totals.upload.load(std::memory_order_relaxed);
  std::uint64_t lastDown = totals.download.load(std::memory_order_relaxed);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(1);
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const std::uint64_t up = totals.upload.load(std::memory_order_relaxed);
    const std::uint64_t down = totals.download.load(std::memory_order_relaxed);
    upRate_.store(up - lastUp, std::memory_order_relaxed);
    downRate_.store(down - lastDown, std::memory_order_relaxed);
    lastUp = up;
    lastDown = down;
  }
}

}  // namespace orvan::engine
