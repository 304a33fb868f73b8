// Datagrams to a name go out DIRECT: the name is looked up once for the channel, not once
// per datagram (a game or a voice call sends dozens a second, and every lookup would hold
// one of the resolver's few slots that connections wait for too).
#include "udp/direct_udp_channel.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

TEST(DirectUdpChannel, LooksANameUpOnceForAllItsDatagrams) {
  asio::io_context io;
  udp::socket echo(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::atomic<int> lookups = 0;
  NameResolver resolver([&](const std::string& host, boost::system::error_code& ec) {
    ++lookups;
    if (host != "echo.test") {
      ec = asio::error::host_not_found;
      return NameResolver::Addresses{};
    }
    return NameResolver::Addresses{asio::ip::make_address("127.0.0.1")};
  });
  int delivered = 0;
  auto channel = std::make_shared<DirectUdpChannel>(
      io.get_executor(), &resolver, std::chrono::seconds(5),
      [&](const Target& /*source*/, std::span<const std::uint8_t> /*payload*/) { ++delivered; });

  constexpr int kDatagrams = 5;
  int sent = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    const std::vector<std::uint8_t> payload{1, 2, 3};
    // Named, not a temporary in the co_await: g++ 12 frees such temporaries twice.
    const Target target{"echo.test", echo.local_endpoint().port()};
    for (int i = 0; i < kDatagrams; ++i) {
      if (co_await channel->send(target, payload)) ++sent;
    }
  }, asio::detached);
  for (int step = 0; step < 50 && sent < kDatagrams; ++step) {
    io.run_for(std::chrono::milliseconds(100));
  }

  std::vector<std::uint8_t> buffer(64);
  udp::endpoint from;
  int arrived = 0;
  echo.non_blocking(true);
  boost::system::error_code ec;
  while (echo.receive_from(asio::buffer(buffer), from, 0, ec) == 3 && !ec) ++arrived;
  EXPECT_EQ(sent, kDatagrams);
  EXPECT_EQ(arrived, kDatagrams);
  EXPECT_EQ(lookups.load(), 1);
  // The receive loops end once the channel is closed, before what they use goes away.
  channel->close();
  io.run_for(std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace orvan::engine
