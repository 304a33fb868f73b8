// Many tunnels at once, so that every one of the engine's I/O threads carries some: bytes
// must arrive intact and be counted once whichever thread relayed them, and whatever
// reaches into sessions from the controller (closing them, swapping the configuration)
// must find each on its own thread.
#include "engine_fixture.h"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace orvan::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Well above the I/O thread count of any machine the tests run on, so round-robin puts
// several sessions on each thread.
constexpr std::size_t kTunnels = 48;

// A CONNECT tunnel through the proxy to a socket of the test's own.
struct Tunnel {
  tcp::socket client;
  tcp::socket far;
};

std::vector<Tunnel> openTunnels(asio::io_context& io, unsigned short proxyPort, std::size_t count) {
  const auto loopback = asio::ip::make_address("127.0.0.1");
  tcp::acceptor target(io, {loopback, 0});
  const std::string request =
      "CONNECT 127.0.0.1:" + std::to_string(target.local_endpoint().port()) + " HTTP/1.1\r\n\r\n";
  std::vector<Tunnel> tunnels;
  for (std::size_t i = 0; i < count; ++i) {
    tcp::socket client(io);
    client.connect({loopback, proxyPort});
    asio::write(client, asio::buffer(request));
    tcp::socket far = target.accept();
    std::string reply;
    asio::read_until(client, asio::dynamic_buffer(reply), "\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    tunnels.push_back({std::move(client), std::move(far)});
  }
  return tunnels;
}

// Bytes that differ by tunnel and by position, so a chunk delivered to the wrong tunnel or
// out of place shows.
std::string pattern(std::size_t tunnel, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 131 + tunnel * 7 + (i >> 9));
  return bytes;
}

asio::awaitable<void> sendAll(tcp::socket& socket, const std::string& bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes), kNoThrow);
}

asio::awaitable<void> readAll(tcp::socket& socket, std::string& arrived) {
  co_await asio::async_read(socket, asio::buffer(arrived), kNoThrow);
}

// Sends `bytes` on one end and reads as many on the other; `arrived` gets what came.
asio::awaitable<void> carry(tcp::socket& from, tcp::socket& to, std::string bytes,
                            std::string& arrived, std::atomic<std::size_t>& finished) {
  arrived.assign(bytes.size(), '\0');
  co_await (sendAll(from, bytes) && readAll(to, arrived));
  ++finished;
}

asio::awaitable<void> sendUntilFailed(tcp::socket& socket) {
  const std::string chunk(16 * 1024, 'p');
  for (;;) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(chunk), kNoThrow);
    if (ec) co_return;
  }
}

asio::awaitable<void> readUntilFailed(tcp::socket& socket, std::atomic<std::uint64_t>& received) {
  std::string buffer(16 * 1024, '\0');
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), kNoThrow);
    received += n;
    if (ec) co_return;
  }
}

// Writes on one end and reads on the other until the tunnel fails.
asio::awaitable<void> pumpUntilClosed(tcp::socket& from, tcp::socket& to,
                                      std::atomic<std::uint64_t>& received,
                                      std::atomic<std::size_t>& ended) {
  co_await (sendUntilFailed(from) && readUntilFailed(to, received));
  ++ended;
}

std::uint64_t totalOf(const nlohmann::json& traffic, const char* key) {
  return traffic[key].get<std::uint64_t>();
}

bool waitForNoConnections(EngineFixture& fixture) {
  for (int attempt = 0; attempt < 250; ++attempt) {
    if (fixture.getJson("/connections")["connections"].empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Every tunnel carries its own bytes both ways while the configuration is swapped again
// and again; each arrives intact, and the totals grow by exactly what was carried.
TEST(ConcurrentSessionsTest, TunnelsOnEveryThreadCarryTheirBytesAcrossConfigurationSwaps) {
  auto& fixture = EngineFixture::get();
  const std::string plain = fixture.configText("rules:\n  - MATCH,DIRECT\n");
  const std::string other =
      fixture.configText("rules:\n  - DOMAIN,never.test,REJECT\n  - MATCH,DIRECT\n");
  ASSERT_EQ(fixture.apply(plain).status, 204);
  ASSERT_TRUE(waitForNoConnections(fixture));
  const auto before = fixture.getJson("/traffic");

  asio::io_context io;
  auto tunnels = openTunnels(io, fixture.proxyPort(), kTunnels);
  ASSERT_EQ(tunnels.size(), kTunnels);
  std::vector<std::string> up(kTunnels), down(kTunnels);
  std::atomic<std::size_t> finished{0};
  std::uint64_t upBytes = 0;
  std::uint64_t downBytes = 0;
  for (std::size_t i = 0; i < kTunnels; ++i) {
    // Sizes that differ by tunnel, so a count credited twice or lost shows in the sum.
    const std::size_t upSize = 200 * 1024 + i * 1031;
    const std::size_t downSize = 300 * 1024 + i * 977;
    upBytes += upSize;
    downBytes += downSize;
    asio::co_spawn(io,
                   carry(tunnels[i].client, tunnels[i].far, pattern(i, upSize), up[i], finished),
                   asio::detached);
    asio::co_spawn(io,
                   carry(tunnels[i].far, tunnels[i].client, pattern(i + kTunnels, downSize),
                         down[i], finished),
                   asio::detached);
  }
  std::thread clients([&io] { io.run_for(std::chrono::seconds(60)); });
  for (int swap = 0; swap < 6; ++swap) {
    EXPECT_EQ(fixture.apply(swap % 2 == 0 ? other : plain).status, 204);
  }
  clients.join();

  ASSERT_EQ(finished.load(), 2 * kTunnels);
  for (std::size_t i = 0; i < kTunnels; ++i) {
    EXPECT_TRUE(up[i] == pattern(i, up[i].size())) << "tunnel " << i << " up";
    EXPECT_TRUE(down[i] == pattern(i + kTunnels, down[i].size())) << "tunnel " << i << " down";
  }
  // Counted once a chunk is delivered: read once every session has ended.
  tunnels.clear();
  ASSERT_TRUE(waitForNoConnections(fixture));
  const auto after = fixture.getJson("/traffic");
  EXPECT_EQ(totalOf(after, "uploadTotal") - totalOf(before, "uploadTotal"), upBytes);
  EXPECT_EQ(totalOf(after, "downloadTotal") - totalOf(before, "downloadTotal"), downBytes);
  EXPECT_EQ(after["faults"], before["faults"]);
}

// DELETE /connections while tunnels on every thread are busy both ways and other clients
// are half way through their handshake: every one of them ends, the listing is empty, and
// the engine serves the next client as before.
TEST(ConcurrentSessionsTest, DeleteWhileEveryThreadIsBusyEndsEverySession) {
  auto& fixture = EngineFixture::get();
  // A handshake that would time out soon would end the half-way clients by itself.
  std::string config = fixture.configText("rules:\n  - MATCH,DIRECT\n");
  config.replace(config.find("handshake: 1000"), 15, "handshake: 20000");
  ASSERT_EQ(fixture.apply(config).status, 204);
  ASSERT_TRUE(waitForNoConnections(fixture));
  const auto faultsBefore = fixture.getJson("/traffic")["faults"];

  asio::io_context io;
  auto tunnels = openTunnels(io, fixture.proxyPort(), kTunnels);
  ASSERT_EQ(tunnels.size(), kTunnels);
  // Connected, a part of a CONNECT head sent, the rest never.
  std::vector<tcp::socket> halfway;
  for (std::size_t i = 0; i < kTunnels / 4; ++i) {
    halfway.emplace_back(io);
    halfway.back().connect({asio::ip::make_address("127.0.0.1"), fixture.proxyPort()});
    asio::write(halfway.back(), asio::buffer(std::string("CONNECT 127.0.0.1:")));
  }
  std::vector<std::atomic<std::uint64_t>> received(2 * kTunnels);
  std::atomic<std::size_t> ended{0};
  for (std::size_t i = 0; i < kTunnels; ++i) {
    asio::co_spawn(io, pumpUntilClosed(tunnels[i].client, tunnels[i].far, received[2 * i], ended),
                   asio::detached);
    asio::co_spawn(io,
                   pumpUntilClosed(tunnels[i].far, tunnels[i].client, received[2 * i + 1], ended),
                   asio::detached);
  }
  std::atomic<std::size_t> halfwayEnded{0};
  std::vector<char> sink(halfway.size());
  for (std::size_t i = 0; i < halfway.size(); ++i) {
    halfway[i].async_read_some(asio::buffer(&sink[i], 1),
                               [&halfwayEnded](boost::system::error_code ec, std::size_t) {
                                 if (ec) ++halfwayEnded;
                               });
  }
  std::thread clients([&io] { io.run_for(std::chrono::seconds(30)); });

  // Bytes flowing both ways on every tunnel before the DELETE.
  bool allFlowing = false;
  for (int attempt = 0; attempt < 500 && !allFlowing; ++attempt) {
    allFlowing = true;
    for (const auto& count : received) allFlowing = allFlowing && count.load() > 0;
    if (!allFlowing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(allFlowing);
  EXPECT_EQ(httpRequest(fixture.controller(), "DELETE", "/connections").status, 204);
  EXPECT_TRUE(fixture.getJson("/connections")["connections"].empty());
  clients.join();

  EXPECT_EQ(ended.load(), 2 * kTunnels);
  EXPECT_EQ(halfwayEnded.load(), halfway.size());
  EXPECT_EQ(fixture.getJson("/traffic")["faults"], faultsBefore);
  asio::io_context next;
  EXPECT_EQ(openTunnels(next, fixture.proxyPort(), 2).size(), 2u);
}

}  // namespace
}  // namespace orvan::test
