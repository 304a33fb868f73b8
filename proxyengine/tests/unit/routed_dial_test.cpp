// A name that routing had to look up (an address rule ahead of the one that matched) is
// dialed on every address the lookup gave, not the first alone: a dead first address
// costs an attempt, not the connection.
#include "runtime/active_config.h"
#include "runtime/router.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <memory>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

struct Dialed {
  RouteDecision route;
  std::unique_ptr<Stream> stream;
  boost::system::error_code error;
  bool done = false;
};

// `target` by value: the coroutine runs after the expression that made it has ended.
asio::awaitable<void> routeThenDial(const ActiveConfig& active, Target target,
                                    NameResolver& resolver, Dialed& out) {
  out.route = co_await routeTarget(active, target, 2s, resolver);
  DialOptions options;
  options.connectTimeout = 5s;
  options.resolver = &resolver;
  options.resolved = out.route.addresses;
  if (out.route.resolved.outbound)
    out.stream = co_await out.route.resolved.outbound->open(target, options, out.error);
  out.done = true;
}

TEST(RoutedDial, EveryAddressOfALookedUpNameIsTried) {
  asio::io_context io;
  // The live address: 127.0.0.1. The dead one: 127.0.0.2 on the same port, where nothing
  // listens, so it refuses.
  tcp::acceptor live(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = live.local_endpoint().port();
  std::atomic<int> lookups{0};
  NameResolver resolver([&](const std::string& host, boost::system::error_code& ec) {
    ++lookups;
    if (host != "two.test") {
      ec = asio::error::host_not_found;
      return NameResolver::Addresses{};
    }
    return NameResolver::Addresses{asio::ip::make_address("127.0.0.2"),
                                   asio::ip::make_address("127.0.0.1")};
  });
  auto parsed = parseConfig("rules:\n  - IP-CIDR,192.0.2.0/24,REJECT\n  - MATCH,DIRECT\n");
  ASSERT_TRUE(parsed.config) << parsed.error;
  const ActiveConfig active(std::move(*parsed.config), nullptr);

  Dialed dialed;
  asio::co_spawn(io, routeThenDial(active, Target{"two.test", port}, resolver, dialed),
                 asio::detached);
  io.run_for(10s);
  ASSERT_TRUE(dialed.done);
  EXPECT_EQ(dialed.route.rule, "MATCH");
  EXPECT_EQ(lookups.load(), 1);  // looked up once, by routing; the dial used its answer
  ASSERT_FALSE(dialed.error) << dialed.error.message();
  ASSERT_TRUE(dialed.stream);
  // The second address took it: only 127.0.0.1 listens.
  live.non_blocking(true);
  boost::system::error_code ec;
  tcp::socket accepted = live.accept(ec);
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
}  // namespace orvan::engine
