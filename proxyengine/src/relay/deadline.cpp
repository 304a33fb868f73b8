#include "relay/deadline.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {

namespace asio = boost::asio;

asio::awaitable<void> sleepUntil(DeadlineClock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> sleepFor(DeadlineClock::duration pause) {
  co_await sleepUntil(DeadlineClock::now() + pause);
}

asio::awaitable<std::size_t> transferWithin(
    asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> operation,
    DeadlineClock::time_point deadline, boost::system::error_code& ec) {
  auto outcome = co_await withDeadline(std::move(operation), deadline);
  if (!outcome) {
    ec = asio::error::timed_out;
    co_return 0;
  }
  auto [error, transferred] = *outcome;
  ec = error;
  co_return transferred;
}

}  // namespace orvan::engine
