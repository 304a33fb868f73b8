// The shadowsocks upstream against the distribution's ss-server, run as a black box on
// loopback for each AEAD cipher: every inbound form reaches the origin through it, large
// bodies arrive intact, the route shows in the connection table, and a wrong password, a
// server that dies mid-transfer or one that answers with garbage end in an error for the
// client instead of a hang or forged data.
#include "banner_target.h"
#include "cut_link.h"
#include "engine_fixture.h"
#include "origin_server.h"
#include "peer_process.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvan::test {
namespace {

constexpr Inbound kInbounds[] = {Inbound::HttpForward, Inbound::HttpConnect, Inbound::Socks5};
constexpr const char* kPassword = "barfoo!";

struct Cipher {
  const char* name;
  const char* testName;
};

constexpr Cipher kCiphers[] = {
    {"aes-128-gcm", "aes_128_gcm"},
    {"aes-256-gcm", "aes_256_gcm"},
    {"chacha20-ietf-poly1305", "chacha20_ietf_poly1305"},
};

// ss-server stays in the foreground without -f; -v logs each target it connects to.
std::vector<std::string> ssServerCommand(const std::string& cipher, unsigned short port) {
  return {"ss-server", "-s",      "127.0.0.1", "-p",   std::to_string(port),
          "-k",        kPassword, "-m",        cipher, "-v"};
}

PeerProcess startSsServer(const std::string& cipher) {
  const unsigned short port = freePort();
  return PeerProcess("ss-server", ssServerCommand(cipher, port), "", port);
}

std::string ssConfig(unsigned short port, const std::string& cipher,
                     const std::string& password = kPassword) {
  return "proxies:\n  - {name: ss, type: shadowsocks, server: 127.0.0.1, port: " +
         std::to_string(port) + ", cipher: " + cipher + ", password: '" + password +
         "'}\nrules:\n  - MATCH,ss\n";
}

void route(EngineFixture& fixture, const std::string& config) {
  ASSERT_EQ(fixture.apply(fixture.configText(config)).status, 204);
}

// The table empties once every session has unwound; one stuck on a dead upstream stays.
bool noConnectionsLeft(EngineFixture& fixture) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (fixture.getJson("/connections")["connections"].empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// True once the open connection to 127.0.0.1:`port` has carried `bytes` towards the
// client (polled, bounded at ~10 s).
bool downloaded(EngineFixture& fixture, unsigned short port, std::uint64_t bytes) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const nlohmann::json listing = fixture.getJson("/connections");
    for (const auto& connection : listing["connections"]) {
      if (connection["port"] == port && connection["download"].get<std::uint64_t>() >= bytes)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ---------------------------------------------------------------- carrying traffic

class ShadowsocksPeerTest : public ::testing::TestWithParam<Cipher> {};

TEST_P(ShadowsocksPeerTest, CarriesEveryInboundFormThroughTheServer) {
  auto& fixture = EngineFixture::get();
  PeerProcess peer = startSsServer(GetParam().name);
  ASSERT_TRUE(peer.ready()) << peer.log();
  route(fixture, ssConfig(peer.port(), GetParam().name));

  for (Inbound inbound : kInbounds) {
    SCOPED_TRACE(inboundName(inbound));
    // An origin of its own per form: the previous form's connection may still be
    // unwinding, and must be neither listed for this one nor counted in the server's log.
    OriginServer origin("origin");
    origin.rearm();
    auto fetch = std::async(std::launch::async, [&] {
      return curlThrough(inbound, fixture.proxyPort(), origin.url("/hold"));
    });
    const nlohmann::json connection = fixture.waitForConnection("127.0.0.1", origin.port());
    origin.release();
    EXPECT_EQ(fetch.get(), "held");
    ASSERT_FALSE(connection.is_null());
    EXPECT_EQ(connection["inbound"], inboundName(inbound));
    EXPECT_EQ(connection["rule"], "MATCH");
    EXPECT_EQ(connection["chain"], nlohmann::json::array({"ss"}));
    EXPECT_EQ(origin.requestCount(), 1);
    // The server's own log names the target as it arrived.
    EXPECT_EQ(peer.countLines("connect to 127.0.0.1:" + std::to_string(origin.port())), 1)
        << peer.log();
  }
  // A name travels as a name; the server resolves it.
  OriginServer origin("origin");
  EXPECT_EQ(curlThrough(Inbound::Socks5, fixture.proxyPort(),
                        "http://localhost:" + std::to_string(origin.port()) + "/"),
            "hello from origin");
  EXPECT_EQ(peer.countLines("connect to localhost:" + std::to_string(origin.port())), 1)
      << peer.log();
}

TEST_P(ShadowsocksPeerTest, LargeBodiesArriveIntactBothWays) {
  auto& fixture = EngineFixture::get();
  OriginServer origin("origin");
  PeerProcess peer = startSsServer(GetParam().name);
  ASSERT_TRUE(peer.ready()) << peer.log();
  route(fixture, ssConfig(peer.port(), GetParam().name));

  constexpr std::size_t kSize = 8 * 1024 * 1024;
  const std::string download =
      curlThrough(Inbound::HttpConnect, fixture.proxyPort(), origin.url("/bytes/8388608"));
  EXPECT_EQ(download.size(), kSize);
  EXPECT_EQ(download.find_first_not_of('x'), std::string::npos);

  // Sent up and echoed back: a body whose every chunk differs, so a chunk lost, repeated
  // or reordered in either direction shows.
  std::string body(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i)
    body[i] = static_cast<char>('a' + (i * 7 + i / 16411) % 26);
  const std::string path = ::testing::TempDir() + "ss-upload-" + GetParam().testName;
  {
    std::ofstream file(path, std::ios::binary);
    file << body;
  }
  const std::string echoed = curlThrough(
      Inbound::HttpConnect, fixture.proxyPort(), origin.url("/echo"),
      "-H 'Expect:' -H 'Content-Type: application/octet-stream' --data-binary @" + path);
  std::remove(path.c_str());
  EXPECT_EQ(echoed.size(), kSize);
  EXPECT_TRUE(echoed == body);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ShadowsocksPeerTest, ::testing::ValuesIn(kCiphers),
                         [](const auto& param) { return std::string(param.param.testName); });

// ---------------------------------------------------------------- failures

TEST(ShadowsocksFailureTest, WrongPasswordReachesNothing) {
  auto& fixture = EngineFixture::get();
  OriginServer origin("origin");
  PeerProcess peer = startSsServer("aes-256-gcm");
  ASSERT_TRUE(peer.ready()) << peer.log();
  route(fixture, ssConfig(peer.port(), "aes-256-gcm", "guess"));
  // ss-server keeps a connection it cannot open and never answers it, so the fetch ends
  // at the engine's idle limit; one inbound form is enough to show that.
  int status = 0;
  const std::string body =
      curlThrough(Inbound::Socks5, fixture.proxyPort(), origin.url("/"), "", &status);
  EXPECT_NE(body, "hello from origin");
  EXPECT_NE(status, 0);
  // curl's own time limit (exit 28) would mean the engine left it hanging.
  EXPECT_NE(status, 28);
  EXPECT_EQ(origin.requestCount(), 0);
  EXPECT_TRUE(noConnectionsLeft(fixture));
}

TEST(ShadowsocksFailureTest, ServerDyingMidTransferEndsTheFetch) {
  auto& fixture = EngineFixture::get();
  // Before any reply, and in the middle of a body the client reads slowly (64 MiB at
  // 1 MB/s is still running whenever the server goes).
  struct Case {
    const char* what;
    const char* path;
    const char* curlArgs;
    std::uint64_t carriedFirst;
  } cases[] = {
      {"before the reply", "/hold", "", 0},
      {"mid-body", "/bytes/67108864", "--limit-rate 1M", 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OriginServer origin("origin");
    std::optional<PeerProcess> peer;
    const unsigned short port = freePort();
    peer.emplace("ss-server", ssServerCommand("chacha20-ietf-poly1305", port), "", port);
    ASSERT_TRUE(peer->ready()) << peer->log();
    route(fixture, ssConfig(peer->port(), "chacha20-ietf-poly1305"));

    origin.rearm();
    int status = 0;
    auto fetch = std::async(std::launch::async, [&] {
      return curlThrough(Inbound::HttpConnect, fixture.proxyPort(), origin.url(c.path), c.curlArgs,
                         &status);
    });
    ASSERT_FALSE(fixture.waitForConnection("127.0.0.1", origin.port()).is_null());
    ASSERT_TRUE(downloaded(fixture, origin.port(), c.carriedFirst))
        << fixture.getJson("/connections").dump();
    peer.reset();
    const std::string body = fetch.get();
    origin.release();
    EXPECT_NE(body, "held");
    EXPECT_GE(body.size(), c.carriedFirst / 2);
    EXPECT_LT(body.size(), std::size_t{64} << 20);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 28);
    EXPECT_TRUE(noConnectionsLeft(fixture));
  }
}

// A client that ends its sending side before a byte of its own (it only wants what the
// target says): the target's address, held back for the client's first bytes, goes out
// before the end, so the server still connects to the target.
TEST(ShadowsocksHalfCloseTest, AClientThatEndsBeforeSendingStillReachesTheTarget) {
  auto& fixture = EngineFixture::get();
  PeerProcess peer = startSsServer("chacha20-ietf-poly1305");
  ASSERT_TRUE(peer.ready()) << peer.log();
  route(fixture, ssConfig(peer.port(), "chacha20-ietf-poly1305"));

  BannerTarget target;
  const std::string reply =
      halfClosedExchange(fixture.proxyHostPort(), target.socks5Connect(), 5000);
  EXPECT_TRUE(target.reached()) << "the target was never reached";
  EXPECT_EQ(peer.countLines("connect to 127.0.0.1:" + std::to_string(target.port())), 1)
      << peer.log();
  // The server ends the whole tunnel once the client's end reaches it, so the banner
  // comes back only when it is quicker: the client asks nothing more of it here.
  EXPECT_TRUE(reply.starts_with(std::string("\x05\x00\x05\x00", 4)));
}

// The link to the server reset half-way through a download the end of the connection
// delimits: the fetch fails in every form instead of ending short and looking complete.
TEST(ShadowsocksFailureTest, AResetLinkToTheServerFailsTheDownload) {
  auto& fixture = EngineFixture::get();
  HalfReplyOrigin origin(HalfReplyOrigin::Then::Hold);
  PeerProcess peer = startSsServer("chacha20-ietf-poly1305");
  ASSERT_TRUE(peer.ready()) << peer.log();
  LinkCutter cutter(peer.port(), LinkCutter::Cut::Reset);
  route(fixture, ssConfig(cutter.port(), "chacha20-ietf-poly1305"));
  for (Inbound inbound : kInbounds) {
    SCOPED_TRACE(inboundName(inbound));
    int status = 0;
    const std::string body = curlThrough(inbound, fixture.proxyPort(), origin.url(), "", &status);
    EXPECT_NE(status, 0) << "a cut download passed as complete (" << body.size() << " bytes)";
    EXPECT_NE(status, 28);
  }
  EXPECT_EQ(cutter.cuts(), 3);
  EXPECT_TRUE(noConnectionsLeft(fixture));
}

// A server that answers with bytes no key opens: the engine drops the connection at the
// first chunk and the client gets none of them.
TEST(ShadowsocksFailureTest, GarbageFromTheServerIsNeverDelivered) {
  auto& fixture = EngineFixture::get();
  OriginServer origin("origin");
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short port = acceptor.local_endpoint().port();
  std::atomic<bool> done{false};
  auto server = std::async(std::launch::async, [&] {
    while (!done) {
      boost::asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      if (ec || done) return;
      std::string garbage(4096, 'G');
      boost::asio::write(socket, boost::asio::buffer(garbage), ec);
      // Held open: only the engine may end it.
      std::string sink(4096, '\0');
      while (!ec) socket.read_some(boost::asio::buffer(sink), ec);
    }
  });
  route(fixture, ssConfig(port, "aes-128-gcm"));
  for (Inbound inbound : kInbounds) {
    SCOPED_TRACE(inboundName(inbound));
    int status = 0;
    const std::string body =
        curlThrough(inbound, fixture.proxyPort(), origin.url("/"), "", &status);
    EXPECT_EQ(body.find("GGGG"), std::string::npos);
    EXPECT_NE(status, 28);
  }
  // Wakes the accept so the server thread ends.
  done = true;
  boost::asio::ip::tcp::socket wake(io);
  boost::system::error_code ignored;
  wake.connect(acceptor.local_endpoint(), ignored);
  server.get();
  EXPECT_EQ(origin.requestCount(), 0);
  EXPECT_TRUE(noConnectionsLeft(fixture));
}

}  // namespace
}  // namespace orvan::test
