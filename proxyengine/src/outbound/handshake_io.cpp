#include "outbound/handshake_io.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

namespace {

asio::awaitable<void> sleepUntil(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(kNoThrow);
}

template <typename Outcome>
std::size_t settle(Outcome& outcome, boost::system::error_code& ec) {
  if (outcome.index() != 0) {
    ec = asio::error::timed_out;
    return 0;
  }
  auto& [error, n] = std::get<0>(outcome);
  ec = error;
  return n;
}

}  // namespace

asio::awaitable<void> writeWithin(asio::ip::tcp::socket& socket, asio::const_buffer data,
                                  std::chrono::steady_clock::time_point deadline,
                                  boost::system::error_code& ec) {
  auto outcome = co_await (asio::async_write(socket, data, kNoThrow) || sleepUntil(deadline));
  settle(outcome, ec);
}

asio::awaitable<void> readExactlyWithin(asio::ip::tcp::socket& socket, asio::mutable_buffer data,
                                        std::chrono::steady_clock::time_point deadline,
                                        boost::system::error_code& ec) {
  auto outcome = co_await (asio::async_read(socket, data, kNoThrow) || sleepUntil(deadline));
  settle(outcome, ec);
}

asio::awaitable<std::size_t> readUntilWithin(asio::ip::tcp::socket& socket, std::string& buffer,
                                             std::string_view delimiter, std::size_t limit,
                                             std::chrono::steady_clock::time_point deadline,
                                             boost::system::error_code& ec) {
  auto outcome = co_await (
      asio::async_read_until(socket, asio::dynamic_buffer(buffer, limit), delimiter, kNoThrow) ||
      sleepUntil(deadline));
  co_return settle(outcome, ec);
}

}  // namespace orvan::engine

namespace orvan::engine {

asio::awaitable<void> readSomeWithin(asio::ip::tcp::socket& socket, std::string& buffer,
                                     std::size_t limit,
                                     std::chrono::steady_clock::time_point deadline,
                                     boost::system::error_code& ec) {
  if (buffer.size() >= limit) {
    ec = asio::error::message_size;
    co_return;
  }
  const std::size_t old = buffer.size();
  buffer.resize(std::min(limit, old + 16384));
  auto outcome = co_await (
      socket.async_read_some(asio::buffer(buffer.data() + old, buffer.size() - old), kNoThrow) ||
      sleepUntil(deadline));
  std::size_t n = settle(outcome, ec);
  buffer.resize(old + n);
}

}  // namespace orvan::engine
