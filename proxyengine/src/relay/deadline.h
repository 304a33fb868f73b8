// An operation raced against a point in time: the one shape every bounded wait of the
// engine has (a handshake read, a header's grace, a name lookup's pause).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

namespace orvan::engine {

using DeadlineClock = std::chrono::steady_clock;

// Returns at `deadline`, or at once when it has passed; a cancelled coroutine returns early.
boost::asio::awaitable<void> sleepUntil(DeadlineClock::time_point deadline);
boost::asio::awaitable<void> sleepFor(DeadlineClock::duration pause);

// Runs `operation` until `deadline`: its result when it finished in time, nothing when the
// deadline came first (the operation has then been cancelled and has ended). A deadline
// already reached does not start the operation: a bound that has run out allows nothing
// more, not even what would complete at once. No deadline (the clock's maximum) costs no
// timer.
template <typename T>
boost::asio::awaitable<std::optional<T>> withDeadline(boost::asio::awaitable<T> operation,
                                                      DeadlineClock::time_point deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (deadline == DeadlineClock::time_point::max()) co_return co_await std::move(operation);
  if (DeadlineClock::now() >= deadline) co_return std::nullopt;
  auto outcome = co_await (std::move(operation) || sleepUntil(deadline));
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

// For a read or a write (an error and a byte count, as `as_tuple` gives them): the count,
// with `ec` the operation's own error, or timed_out when the deadline came first.
boost::asio::awaitable<std::size_t> transferWithin(
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> operation,
    DeadlineClock::time_point deadline, boost::system::error_code& ec);

}  // namespace orvan::engine
