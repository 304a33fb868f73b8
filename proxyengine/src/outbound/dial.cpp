#include "outbound/dial.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

namespace {

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kNoThrow);
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::resolver::results_type>> lookup(
    tcp::resolver& resolver, const std::string& host, std::uint16_t port) {
  co_return co_await resolver.async_resolve(host, std::to_string(port),
                                            tcp::resolver::numeric_service, kNoThrow);
}

}  // namespace

asio::awaitable<std::vector<asio::ip::address>> resolveHost(const std::string& host,
                                                            std::chrono::milliseconds timeout) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto outcome = co_await (lookup(resolver, host, 0) || sleepFor(timeout));
  std::vector<asio::ip::address> addresses;
  if (outcome.index() != 0) co_return addresses;
  auto& [ec, results] = std::get<0>(outcome);
  if (ec) co_return addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address());
  co_return addresses;
}

asio::awaitable<tcp::socket> dialTcp(const std::string& host, std::uint16_t port,
                                     const std::optional<asio::ip::address>& known,
                                     std::chrono::milliseconds timeout,
                                     boost::system::error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  std::vector<tcp::endpoint> endpoints;
  if (known) {
    endpoints.emplace_back(*known, port);
  } else {
    boost::system::error_code parseError;
    auto literal = asio::ip::make_address(host, parseError);
    if (!parseError) {
      endpoints.emplace_back(literal, port);
    } else {
      tcp::resolver resolver(executor);
      auto outcome = co_await (lookup(resolver, host, port) || sleepFor(timeout));
      if (outcome.index() != 0) {
        ec = asio::error::timed_out;
        co_return socket;
      }
      auto& [lookupError, results] = std::get<0>(outcome);
      if (lookupError) {
        ec = lookupError;
        co_return socket;
      }
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
  }

  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (remaining.count() <= 0) {
    ec = asio::error::timed_out;
    co_return socket;
  }
  auto outcome = co_await (asio::async_connect(socket, endpoints, kNoThrow) || sleepFor(remaining));
  if (outcome.index() != 0) {
    ec = asio::error::timed_out;
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return socket;
  }
  ec = std::get<0>(std::get<0>(outcome));
  co_return socket;
}

}  // namespace orvan::engine
