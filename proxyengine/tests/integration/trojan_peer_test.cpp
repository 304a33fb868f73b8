// The trojan upstream against Debian's trojan server, run as a black box on loopback
// with a certificate from a CA the test makes: every inbound form reaches the origin
// through it, the server's own log shows the authenticated request naming the target, and
// every fault (a wrong password, a certificate for another name, one from a CA the system
// does not trust, a server gone mid-tunnel) fails closed: the origin sees nothing, and
// nothing is left open.
#include "banner_target.h"
#include "cut_link.h"
#include "engine_fixture.h"
#include "origin_server.h"
#include "peer_process.h"
#include "trojan_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvan::test {
namespace {

constexpr Inbound kInbounds[] = {Inbound::HttpForward, Inbound::HttpConnect, Inbound::Socks5};

struct ProxySettings {
  std::string password = kPassword;
  std::string sni = kServerName;
  bool testCa = true;  // false: the system trust store
};

// One trojan proxy in a group that carries 127.0.0.1 by address and `localhost` by name.
void route(EngineFixture& fixture, const TestPki& pki, unsigned short port,
           const ProxySettings& settings) {
  std::string proxy =
      "  - {name: tj, type: trojan, server: 127.0.0.1, port: " + std::to_string(port) +
      ", password: " + settings.password + ", sni: " + settings.sni;
  if (settings.testCa) proxy += ", ca: " + pki.file("ca.pem");
  proxy += "}\n";
  const std::string config =
      "proxies:\n" + proxy +
      "groups:\n  - name: PROXY\n    type: select\n    members: [tj]\n"
      "rules:\n  - DOMAIN,localhost,PROXY\n  - IP-CIDR,127.0.0.1/32,PROXY,no-resolve\n"
      "  - MATCH,DIRECT\n";
  ASSERT_EQ(fixture.apply(fixture.configText(config)).status, 204);
  ASSERT_EQ(httpRequest(fixture.controller(), "PUT", "/proxies/PROXY",
                        nlohmann::json{{"name", "tj"}}.dump())
                .status,
            204);
}

// The table empties once every session has unwound; one stuck on a dead tunnel would
// stay listed.
bool noConnectionsLeft(EngineFixture& fixture) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (fixture.getJson("/connections")["connections"].empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string requestMark(const std::string& host, unsigned short port) {
  return "requested connection to " + host + ":" + std::to_string(port);
}

// ---------------------------------------------------------------- carrying traffic

// A Debian trojan server in front of a fallback site, and the engine's traffic routed
// through it; every test that only needs the server as it comes starts here.
class RoutedTrojanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok());
    trojan_ = startTrojan(pki_, fallback_.port());
    ASSERT_TRUE(trojan_->ready()) << trojan_->log();
    route(EngineFixture::get(), pki_, trojan_->port(), {});
  }

  TestPki pki_;
  OriginServer fallback_{"fallback"};
  std::unique_ptr<PeerProcess> trojan_;
};

class TrojanPeerTest : public RoutedTrojanTest, public ::testing::WithParamInterface<Inbound> {};

TEST_P(TrojanPeerTest, CarriesAddressAndNameTargetsAndBulkDataThroughTheServer) {
  const Inbound inbound = GetParam();
  auto& fixture = EngineFixture::get();
  OriginServer origin("origin");

  struct Case {
    const char* host;
    const char* rule;
  } cases[] = {{"127.0.0.1", "IP-CIDR,127.0.0.1/32"}, {"localhost", "DOMAIN,localhost"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    origin.rearm();
    auto fetch = std::async(std::launch::async, [&] {
      return curlThrough(
          inbound, fixture.proxyPort(),
          "http://" + std::string(c.host) + ":" + std::to_string(origin.port()) + "/hold");
    });
    const auto connection = fixture.waitForConnection(c.host, origin.port());
    origin.release();
    EXPECT_EQ(fetch.get(), "held");
    ASSERT_FALSE(connection.is_null());
    EXPECT_EQ(connection["inbound"], inboundName(inbound));
    EXPECT_EQ(connection["rule"], c.rule);
    EXPECT_EQ(connection["chain"], nlohmann::json::array({"PROXY", "tj"}));
    // Authenticated, and a name reaches the server as a name.
    EXPECT_EQ(trojan_->countLines(requestMark(c.host, origin.port())), 1) << trojan_->log();
  }

  constexpr std::size_t kBulk = 8 << 20;
  const std::string body =
      curlThrough(inbound, fixture.proxyPort(), origin.url("/bytes/" + std::to_string(kBulk)));
  EXPECT_EQ(body.size(), kBulk);
  EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](char ch) { return ch == 'x'; }));

  EXPECT_EQ(origin.requestCount(), 3);
  EXPECT_EQ(fallback_.requestCount(), 0);
  EXPECT_EQ(trojan_->countLines("authenticated as " + std::string(kPassword), 3), 3);
  EXPECT_TRUE(noConnectionsLeft(fixture));
}

INSTANTIATE_TEST_SUITE_P(Inbounds, TrojanPeerTest, ::testing::ValuesIn(kInbounds),
                         [](const auto& param) { return std::string(inboundName(param.param)); });

class TrojanServerFirstTest : public RoutedTrojanTest {};

// A target that speaks first: the client sends nothing until it has read the banner, so
// the request the engine holds back for the client's first bytes must go out on its own.
TEST_F(TrojanServerFirstTest, TargetThatSpeaksFirstIsReachedWithoutClientData) {
  auto& fixture = EngineFixture::get();

  BannerTarget target;
  const std::string reply = rawExchange(fixture.proxyHostPort(), target.socks5Connect(), 5000);
  EXPECT_TRUE(target.reached());
  EXPECT_TRUE(reply.starts_with(std::string("\x05\x00\x05\x00", 4)));
  EXPECT_TRUE(reply.ends_with(BannerTarget::banner)) << reply;
  EXPECT_EQ(trojan_->countLines(requestMark("127.0.0.1", target.port())), 1) << trojan_->log();
}

// A client that ends its sending side before a byte of its own (it only wants what the
// target says): the request held back for its first bytes goes out before the end, so the
// server still connects to the target.
TEST_F(TrojanServerFirstTest, AClientThatEndsBeforeSendingStillReachesTheTarget) {
  auto& fixture = EngineFixture::get();

  BannerTarget target;
  const std::string reply =
      halfClosedExchange(fixture.proxyHostPort(), target.socks5Connect(), 5000);
  EXPECT_TRUE(target.reached()) << "the target was never reached";
  EXPECT_EQ(trojan_->countLines(requestMark("127.0.0.1", target.port())), 1) << trojan_->log();
  // The server ends the whole tunnel once the client's end reaches it, so the banner
  // comes back only when it is quicker: the client asks nothing more of it here.
  EXPECT_TRUE(reply.starts_with(std::string("\x05\x00\x05\x00", 4)));
}

// ---------------------------------------------------------------- cut tunnels

class TrojanCutTest : public RoutedTrojanTest {};

// The link to the server cut half-way through a download the end of the connection
// delimits: a reset, or an end inside a TLS record, fails the fetch in every form; an end
// between records without close_notify is how many servers end a tunnel, and stays an end.
TEST_F(TrojanCutTest, ACutTunnelFailsTheDownloadWhileAnEndBetweenRecordsEndsIt) {
  auto& fixture = EngineFixture::get();
  HalfReplyOrigin origin(HalfReplyOrigin::Then::Hold);
  struct Case {
    const char* what;
    LinkCutter::Cut cut;
    bool fails;
  } cases[] = {
      {"reset", LinkCutter::Cut::Reset, true},
      {"end inside a record", LinkCutter::Cut::EndInsideTlsRecord, true},
      {"end between records", LinkCutter::Cut::EndBetweenTlsRecords, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkCutter cutter(trojan_->port(), c.cut);
    route(fixture, pki_, cutter.port(), {});
    for (Inbound inbound : kInbounds) {
      SCOPED_TRACE(inboundName(inbound));
      int status = 0;
      const std::string body = curlThrough(inbound, fixture.proxyPort(), origin.url(), "", &status);
      if (c.fails) {
        EXPECT_NE(status, 0) << "a cut download passed as complete (" << body.size() << " bytes)";
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_GT(body.size(), 0u);
      }
      EXPECT_NE(status, 28);
    }
    EXPECT_EQ(cutter.cuts(), 3);
    EXPECT_TRUE(noConnectionsLeft(fixture));
  }
}

// ---------------------------------------------------------------- back-pressure

// Sends into `socket` until it takes nothing more for a second and a half or `limit` bytes
// have gone; returns how many went.
std::size_t pushUntilStalled(boost::asio::ip::tcp::socket& socket, std::size_t limit) {
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  const std::string chunk(1 << 20, 'x');
  std::size_t total = 0;
  while (total < limit) {
    pollfd ready{socket.native_handle(), POLLOUT, 0};
    if (::poll(&ready, 1, 1500) <= 0) break;
    const std::size_t n = std::min(chunk.size(), limit - total);
    total += socket.write_some(boost::asio::buffer(chunk.data(), n), ec);
    if (ec && ec != boost::asio::error::would_block) break;
  }
  return total;
}

class TrojanBackPressureTest : public RoutedTrojanTest {};

// One side of a tunnel stops reading while the other keeps sending: the engine passes the
// stall back instead of taking in whatever comes, so the sender gets only as far as the
// buffers along the way hold (the kernel's, the server's, the engine's bounded own), far
// short of what it offers.
TEST_F(TrojanBackPressureTest, AReaderThatStopsStopsTheSenderOnTheOtherSide) {
  namespace asio = boost::asio;
  auto& fixture = EngineFixture::get();

  constexpr std::size_t kOffered = std::size_t{512} << 20;
  // Every hop's socket buffers may grow to what the kernel allows (tens of MiB here).
  constexpr std::size_t kBound = std::size_t{192} << 20;
  for (const bool download : {true, false}) {
    SCOPED_TRACE(download ? "the client stops reading a download"
                          : "the target stops reading an upload");
    asio::io_context io;
    asio::ip::tcp::acceptor target(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(io);
    client.open(asio::ip::tcp::v4());
    client.set_option(asio::socket_base::receive_buffer_size(64 << 10));
    client.connect({asio::ip::make_address("127.0.0.1"), fixture.proxyPort()});
    const std::string authority = "127.0.0.1:" + std::to_string(target.local_endpoint().port());
    const std::string connect =
        "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    asio::write(client, asio::buffer(connect));
    pollfd arrived{target.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 10000), 1) << "the tunnel never reached the target";
    asio::ip::tcp::socket far = target.accept();
    far.set_option(asio::socket_base::send_buffer_size(64 << 10));
    std::string head;
    boost::system::error_code ec;
    asio::read_until(client, asio::dynamic_buffer(head), "\r\n\r\n", ec);
    ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;

    const std::size_t pushed = pushUntilStalled(download ? far : client, kOffered);
    EXPECT_GT(pushed, 0u);
    EXPECT_LT(pushed, kBound);
    client.close();
    far.close();
    EXPECT_TRUE(noConnectionsLeft(fixture));
  }
}

// ---------------------------------------------------------------- failing closed

TEST(TrojanFailureTest, WrongPasswordOrCertificateNeverReachesTheOrigin) {
  auto& fixture = EngineFixture::get();
  TestPki pki;
  ASSERT_TRUE(pki.ok());
  OriginServer origin("origin");
  OriginServer fallback("fallback");
  const auto trojan = startTrojan(pki, fallback.port());
  ASSERT_TRUE(trojan->ready()) << trojan->log();

  struct Case {
    const char* what;
    ProxySettings settings;
    // The server takes the connection as a stranger's and hands it to its fallback; a
    // failed certificate check ends it before a byte of the request is sent.
    bool reachesServer;
  } cases[] = {
      {"wrong password", {"guess", kServerName, true}, true},
      {"certificate for another name", {kPassword, "other.orvan.test", true}, false},
      {"CA the system does not trust", {kPassword, kServerName, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    route(fixture, pki, trojan->port(), c.settings);
    for (Inbound inbound : kInbounds) {
      SCOPED_TRACE(inboundName(inbound));
      const std::string body = curlThrough(inbound, fixture.proxyPort(), origin.url("/"));
      EXPECT_EQ(body.find("hello from origin"), std::string::npos) << body;
      // The engine says why, for the one form that carries a message.
      if (!c.reachesServer && inbound == Inbound::HttpForward) {
        EXPECT_NE(body.find("certificate verify failed"), std::string::npos) << body;
      }
    }
    EXPECT_TRUE(noConnectionsLeft(fixture));
  }
  EXPECT_EQ(origin.requestCount(), 0);
  // Only the wrong password's three attempts got past TLS, and none authenticated.
  EXPECT_EQ(trojan->countLines("not trojan request", 3), 3) << trojan->log();
  EXPECT_EQ(trojan->countLines("authenticated as", 0, std::chrono::milliseconds(0)), 0);
  EXPECT_EQ(trojan->countLines("requested connection to", 0, std::chrono::milliseconds(0)), 0);
}

TEST(TrojanFailureTest, ServerGoneMidTunnelEndsTheFetchAndLeavesNothingOpen) {
  auto& fixture = EngineFixture::get();
  TestPki pki;
  ASSERT_TRUE(pki.ok());
  OriginServer origin("origin");
  OriginServer fallback("fallback");
  auto trojan = startTrojan(pki, fallback.port());
  ASSERT_TRUE(trojan->ready()) << trojan->log();
  route(fixture, pki, trojan->port(), {});

  for (Inbound inbound : kInbounds) {
    SCOPED_TRACE(inboundName(inbound));
    if (!trojan) {
      trojan = startTrojan(pki, fallback.port());
      ASSERT_TRUE(trojan->ready()) << trojan->log();
      route(fixture, pki, trojan->port(), {});
    }
    origin.rearm();
    auto fetch = std::async(std::launch::async, [&] {
      return curlThrough(inbound, fixture.proxyPort(), origin.url("/hold"));
    });
    ASSERT_FALSE(fixture.waitForConnection("127.0.0.1", origin.port()).is_null());
    trojan.reset();  // the server goes while the origin still holds its answer
    EXPECT_NE(fetch.get(), "held");
    origin.release();
    EXPECT_TRUE(noConnectionsLeft(fixture));
  }
}

// ---------------------------------------------------------------- the host's exit

#ifndef ORVAN_EXIT_HOST
#error "ORVAN_EXIT_HOST must name the host that exits with a busy tunnel"
#endif

// A host process that returns from main while a tunnel through the trojan server carries a
// download ends cleanly: the engine's tunnels end after main, with OpenSSL and the TLS
// stream's own pieces still there for them (under AddressSanitizer a freed one shows as a
// crash inside OpenSSL).
TEST(TrojanExitTest, AHostThatExitsWhileATunnelRunsEndsCleanly) {
  TestPki pki;
  ASSERT_TRUE(pki.ok());
  OriginServer fallback("fallback");
  OriginServer origin("origin");
  auto trojan = startTrojan(pki, fallback.port());
  ASSERT_TRUE(trojan->ready()) << trojan->log();
  const unsigned short proxyPort = freePort();
  const std::string config = writeTempFile(
      "exit.yaml", "inbound:\n  mixed-port: " + std::to_string(proxyPort) +
                       "\nproxies:\n  - {name: tj, type: trojan, server: 127.0.0.1, port: " +
                       std::to_string(trojan->port()) + ", password: " + kPassword + ", sni: " +
                       kServerName + ", ca: " + pki.file("ca.pem") + "}\nrules:\n  - MATCH,tj\n");
  int status = -1;
  // Under AddressSanitizer, freed memory is overwritten, so OpenSSL (which is not
  // instrumented) calling through a freed method crashes instead of reading the old bytes.
  const std::string fillFreed =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_free_fill_size=65536:free_fill_byte=85\" ";
  const std::string output = run(fillFreed + "timeout 60 " + ORVAN_EXIT_HOST + " " + config + " " +
                                     std::to_string(proxyPort) + " " + origin.hostPort() + " 2>&1",
                                 &status);
  EXPECT_NE(output.find("busy"), std::string::npos) << output;
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
  EXPECT_EQ(status, 0) << output;
  EXPECT_GE(trojan->countLines(requestMark("127.0.0.1", origin.port())), 1) << trojan->log();
}

}  // namespace
}  // namespace orvan::test
