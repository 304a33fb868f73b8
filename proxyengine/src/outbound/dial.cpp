#include "outbound/dial.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

namespace {

enum class Whose { Destination, Server };

asio::awaitable<tcp::socket> dial(const std::string& host, std::uint16_t port,
                                  const std::vector<asio::ip::address>& known,
                                  std::chrono::milliseconds timeout, NameResolver* resolver,
                                  Whose whose, std::uint16_t ownPort,
                                  boost::system::error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code parseError;
  auto literal = asio::ip::make_address(host, parseError);
  if (!known.empty()) {
    for (const auto& address : known) endpoints.emplace_back(address, port);
  } else if (!parseError) {
    endpoints.emplace_back(literal, port);
  } else if (!resolver) {
    ec = asio::error::host_not_found;
    co_return tcp::socket(executor);
  } else {
    // Not a conditional expression: g++ 12 mishandles co_await inside one.
    NameResolver::Addresses addresses;
    if (whose == Whose::Server) {
      addresses = co_await resolver->resolveServer(host, timeout, ec);
    } else {
      addresses = co_await resolver->resolve(host, timeout, ec);
    }
    if (ec) co_return tcp::socket(executor);
    for (const auto& address : addresses) endpoints.emplace_back(address, port);
  }
  // Checked on the addresses actually dialed: a name or a literal in another spelling
  // ("::ffff:127.0.0.1") that leads back to the proxy would have it serve itself.
  if (ownPort != 0 && !endpoints.empty()) {
    std::erase_if(endpoints, [&](const tcp::endpoint& e) { return leadsToOwnPort(e, ownPort); });
    if (endpoints.empty()) {
      ec = kDialLoopsBack;
      co_return tcp::socket(executor);
    }
  }
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (remaining.count() <= 0) {
    ec = asio::error::timed_out;
    co_return tcp::socket(executor);
  }
  co_return co_await connectFirst(std::move(endpoints), remaining, ec);
}

}  // namespace

bool leadsToOwnPort(const tcp::endpoint& endpoint, std::uint16_t ownPort) {
  if (ownPort == 0 || endpoint.port() != ownPort) return false;
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.is_loopback() || address.is_unspecified();
}

asio::awaitable<tcp::socket> dialTcp(const std::string& host, std::uint16_t port,
                                     const std::vector<asio::ip::address>& known,
                                     std::chrono::milliseconds timeout, NameResolver* resolver,
                                     std::uint16_t ownPort, boost::system::error_code& ec) {
  co_return co_await dial(host, port, known, timeout, resolver, Whose::Destination, ownPort, ec);
}

asio::awaitable<tcp::socket> dialServer(const std::string& host, std::uint16_t port,
                                        std::chrono::milliseconds timeout, NameResolver* resolver,
                                        boost::system::error_code& ec) {
  co_return co_await dial(host, port, {}, timeout, resolver, Whose::Server, 0, ec);
}

namespace {

// RFC 8305: the next attempt starts when the one before has neither connected nor failed
// within this time, so a blocked address costs a quarter second, not the whole deadline.
constexpr auto kAttemptDelay = std::chrono::milliseconds(250);

// The attempts of one dial, shared by them and the dial that waits on them; all run on the
// dial's executor (the session's own thread), so none of this needs a lock.
struct ConnectRace {
  explicit ConnectRace(const asio::any_io_executor& executor)
      : changed(executor, std::chrono::steady_clock::time_point::max()) {}
  std::vector<std::shared_ptr<tcp::socket>> attempts;
  std::optional<tcp::socket> winner;
  std::size_t running = 0;
  boost::system::error_code lastError = asio::error::host_unreachable;
  // Woken when an attempt ends, either way.
  asio::steady_timer changed;
};

// The attempts still under way when the dial ends lose, however it ends (a cancelled dial
// ends by an exception); each attempt then finishes by itself.
struct LosersClosed {
  ConnectRace& race;
  ~LosersClosed() {
    for (const auto& socket : race.attempts) {
      boost::system::error_code ignored;
      if (socket->is_open()) socket->close(ignored);
    }
  }
};

// Until an attempt ends or `until` passes.
asio::awaitable<void> nextChange(ConnectRace& race, std::chrono::steady_clock::time_point until) {
  race.changed.expires_at(until);
  co_await race.changed.async_wait(kNoThrow);
}

asio::awaitable<void> attempt(std::shared_ptr<ConnectRace> race,
                              std::shared_ptr<tcp::socket> socket, tcp::endpoint endpoint) {
  auto [ec] = co_await socket->async_connect(endpoint, kNoThrow);
  --race->running;
  if (!ec && !race->winner) {
    race->winner.emplace(std::move(*socket));
  } else {
    if (ec && ec != asio::error::operation_aborted) race->lastError = ec;
    boost::system::error_code ignored;
    socket->close(ignored);
  }
  race->changed.cancel();
}

// Addresses of both families take turns, starting with the family listed first, so a
// network where one family is broken still reaches the other on the second attempt.
std::vector<tcp::endpoint> interleaveFamilies(const std::vector<tcp::endpoint>& endpoints) {
  std::vector<tcp::endpoint> first;
  std::vector<tcp::endpoint> other;
  for (const auto& endpoint : endpoints) {
    (endpoint.protocol() == endpoints.front().protocol() ? first : other).push_back(endpoint);
  }
  std::vector<tcp::endpoint> ordered;
  ordered.reserve(endpoints.size());
  for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
    if (i < first.size()) ordered.push_back(first[i]);
    if (i < other.size()) ordered.push_back(other[i]);
  }
  return ordered;
}

}  // namespace

asio::awaitable<tcp::socket> connectFirst(std::vector<tcp::endpoint> endpoints,
                                          std::chrono::milliseconds timeout,
                                          boost::system::error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto race = std::make_shared<ConnectRace>(executor);
  const LosersClosed losersClosed{*race};
  const auto ordered = endpoints.empty() ? endpoints : interleaveFamilies(endpoints);
  for (const auto& endpoint : ordered) {
    if (race->winner || std::chrono::steady_clock::now() >= deadline) break;
    auto socket = std::make_shared<tcp::socket>(executor);
    race->attempts.push_back(socket);
    ++race->running;
    // Nothing in an attempt throws; its outcome reaches the race, not the completion.
    asio::co_spawn(executor, attempt(race, socket, endpoint), asio::detached);
    // The next address gets its turn after the delay, or at once when every attempt so far
    // has failed.
    const auto nextTurn = std::chrono::steady_clock::now() + kAttemptDelay;
    while (!race->winner && race->running > 0 && std::chrono::steady_clock::now() < nextTurn &&
           std::chrono::steady_clock::now() < deadline)
      co_await nextChange(*race, std::min(nextTurn, deadline));
  }
  while (!race->winner && race->running > 0 && std::chrono::steady_clock::now() < deadline)
    co_await nextChange(*race, deadline);

  if (race->winner) {
    ec = {};
    co_return std::move(*race->winner);
  }
  // Attempts still under way at the deadline mean it ran out; otherwise all have failed.
  ec = race->running > 0 ? boost::system::error_code(asio::error::timed_out) : race->lastError;
  co_return tcp::socket(executor);
}

}  // namespace orvan::engine
