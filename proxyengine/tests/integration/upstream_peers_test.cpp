// The HTTP-CONNECT and SOCKS5 upstreams against real upstream proxies from the
// distribution, tinyproxy and dante, run as black boxes on loopback: every inbound form
// reaches the origin through them, the route shows in the connection table, the peer's
// own log shows it received the tunnel request, and every failure reaches the client as
// an error instead of a hang.
#include "cut_link.h"
#include "engine_fixture.h"
#include "origin_server.h"
#include "peer_process.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

namespace orvan::test {
namespace {

constexpr Inbound kInbounds[] = {Inbound::HttpForward, Inbound::HttpConnect, Inbound::Socks5};

enum class Upstream { Http, Socks5 };

struct Credentials {
  std::string user;
  std::string password;
};

const char* proxyName(Upstream upstream) {
  return upstream == Upstream::Http ? "corp-http" : "corp-socks";
}

// tinyproxy with no ConnectPort lines tunnels to any port; -d keeps it in the foreground
// and logging to standard output.
PeerProcess startTinyproxy(const std::optional<Credentials>& required = std::nullopt) {
  const unsigned short port = freePort();
  std::string config = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 10\nMaxClients 20\nAllow 127.0.0.1\n"
                       "LogLevel Info\n";
  if (required) config += "BasicAuth " + required->user + " " + required->password + "\n";
  return PeerProcess("tinyproxy", {"tinyproxy", "-d", "-c", "{config}"}, config, port);
}

// dante in the foreground (no -D); -d 1 makes it log each request as it arrived, address
// type included. `username` checks the user against the system's password file.
PeerProcess startDante(const char* method = "none") {
  const unsigned short port = freePort();
  std::string config = "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                       "\nexternal: 127.0.0.1\nsocksmethod: " + method + "\nclientmethod: none\n";
  // Only root may switch users; anyone else runs it as themselves.
  if (::geteuid() == 0) config += "user.privileged: root\nuser.unprivileged: nobody\n";
  config +=
      "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect disconnect error\n}\n"
      "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n"
      "  log: connect disconnect error\n}\n";
  // dante takes connections before the helpers that negotiate and carry out requests are
  // up; one full exchange (here a CONNECT to a closed port, or a refused login) proves
  // they are.
  std::string probe{"\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11};
  const unsigned short closed = freePort();
  probe.push_back(static_cast<char>(closed >> 8));
  probe.push_back(static_cast<char>(closed & 0xff));
  std::string expect{"\x05\x00\x05", 3};
  if (std::string_view(method) != "none") {
    probe = std::string("\x05\x01\x02\x01\x01u\x01p", 9);
    expect = std::string("\x05\x02\x01", 3);
  }
  return PeerProcess("dante", {"danted", "-f", "{config}", "-N", "1", "-d", "1", "-p", "{pidfile}"},
                     config, port, PeerProcess::Probe{probe, expect});
}

PeerProcess startPeer(Upstream upstream) {
  if (upstream == Upstream::Http) return startTinyproxy();
  return startDante();
}

// The line a peer writes for each tunnel request it receives, naming the target as it
// travelled: tinyproxy's CONNECT line, dante's request packet with its address type
// (1 for IPv4, 3 for a domain name the peer resolves itself).
std::string requestMark(Upstream upstream, const std::string& host, unsigned short port) {
  if (upstream == Upstream::Http)
    return "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.";
  const char* type = host == "localhost" ? "3" : "1";
  return std::string("Packet: VER: 5 CMD: 1 FLAG: 0 ATYP: ") + type + " address: " + host + "." +
         std::to_string(port) + " ";
}

std::string proxyLine(Upstream upstream, unsigned short port,
                      const std::optional<Credentials>& credentials) {
  std::string line = std::string("  - {name: ") + proxyName(upstream) +
                     ", type: " + (upstream == Upstream::Http ? "http" : "socks5") +
                     ", server: 127.0.0.1, port: " + std::to_string(port);
  if (credentials)
    line += ", username: " + credentials->user + ", password: " + credentials->password;
  return line + "}\n";
}

// Both upstreams in one group that carries 127.0.0.1 by address and `localhost` by name;
// 127.0.0.2 goes to `named` itself, outside the group.
std::string upstreamConfig(unsigned short httpPort, unsigned short socksPort,
                           const std::optional<Credentials>& httpCredentials = std::nullopt,
                           const std::optional<Credentials>& socksCredentials = std::nullopt,
                           Upstream named = Upstream::Http) {
  return "proxies:\n" + proxyLine(Upstream::Http, httpPort, httpCredentials) +
         proxyLine(Upstream::Socks5, socksPort, socksCredentials) +
         "groups:\n  - name: PROXY\n    type: select\n    members: [corp-http, corp-socks]\n"
         "rules:\n  - DOMAIN,localhost,PROXY\n  - IP-CIDR,127.0.0.1/32,PROXY,no-resolve\n"
         "  - IP-CIDR,127.0.0.2/32," +
         proxyName(named) + ",no-resolve\n  - MATCH,DIRECT\n";
}

// Pushes the configuration and points the group at `member`; the selection is set every
// time because a group may keep an earlier choice across pushes.
void route(EngineFixture& fixture, const std::string& config, Upstream member) {
  ASSERT_EQ(fixture.apply(fixture.configText(config)).status, 204);
  ASSERT_EQ(httpRequest(fixture.controller(), "PUT", "/proxies/PROXY",
                        nlohmann::json{{"name", proxyName(member)}}.dump())
                .status,
            204);
}

struct HeldFetch {
  std::string body;
  nlohmann::json connection;  // as listed while it was open
};

HeldFetch fetchHeld(EngineFixture& fixture, OriginServer& origin, Inbound inbound,
                    const std::string& host) {
  origin.rearm();
  auto fetch = std::async(std::launch::async, [&] {
    return curlThrough(inbound, fixture.proxyPort(),
                       "http://" + host + ":" + std::to_string(origin.port()) + "/hold");
  });
  HeldFetch held;
  held.connection = fixture.waitForConnection(host, origin.port());
  origin.release();
  held.body = fetch.get();
  return held;
}

// What a client is told when the engine cannot open the route to 127.0.0.1:`port`: the
// HTTP status for the two HTTP forms, the SOCKS5 reply code for SOCKS5; -1 when nothing
// sensible came before the engine closed or went quiet for 5 s.
int refusal(Inbound inbound, const std::string& proxy, unsigned short port) {
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  std::string reply;
  switch (inbound) {
    case Inbound::HttpForward:
      reply = rawExchange(
          proxy, "GET http://" + authority + "/ HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", 5000);
      break;
    case Inbound::HttpConnect:
      reply = rawExchange(
          proxy, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", 5000);
      break;
    case Inbound::Socks5: {
      std::string request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
      request.push_back(static_cast<char>(port >> 8));
      request.push_back(static_cast<char>(port & 0xff));
      reply = rawExchange(proxy, request, 5000);
      if (reply.size() < 4 || !reply.starts_with(std::string("\x05\x00\x05", 3))) return -1;
      return static_cast<unsigned char>(reply[3]);
    }
  }
  if (reply.size() < 12 || !reply.starts_with("HTTP/1.1 ")) return -1;
  return std::stoi(reply.substr(9, 3));
}

// The table empties once every failed session has unwound; a session stuck on a dead
// upstream would stay listed.
bool noConnectionsLeft(EngineFixture& fixture) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (fixture.getJson("/connections")["connections"].empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string nameOf(Inbound inbound) { return inboundName(inbound); }

// ---------------------------------------------------------------- carrying traffic

class UpstreamPeerTest : public ::testing::TestWithParam<std::tuple<Upstream, Inbound>> {};

TEST_P(UpstreamPeerTest, CarriesAddressAndNameTargetsThroughThePeer) {
  const auto [upstream, inbound] = GetParam();
  auto& fixture = EngineFixture::get();
  OriginServer origin("origin");
  OriginServer second("second", "127.0.0.2");
  PeerProcess peer = startPeer(upstream);
  ASSERT_TRUE(peer.ready()) << peer.log();
  const unsigned short unused = freePort();
  route(fixture,
        upstream == Upstream::Http
            ? upstreamConfig(peer.port(), unused, std::nullopt, std::nullopt, upstream)
            : upstreamConfig(unused, peer.port(), std::nullopt, std::nullopt, upstream),
        upstream);

  struct Case {
    OriginServer& origin;
    const char* host;
    const char* rule;
    nlohmann::json chain;
  } cases[] = {
      {origin, "127.0.0.1", "IP-CIDR,127.0.0.1/32",
       nlohmann::json::array({"PROXY", proxyName(upstream)})},
      {origin, "localhost", "DOMAIN,localhost",
       nlohmann::json::array({"PROXY", proxyName(upstream)})},
      {second, "127.0.0.2", "IP-CIDR,127.0.0.2/32", nlohmann::json::array({proxyName(upstream)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const HeldFetch held = fetchHeld(fixture, c.origin, inbound, c.host);
    EXPECT_EQ(held.body, "held");
    ASSERT_FALSE(held.connection.is_null());
    EXPECT_EQ(held.connection["inbound"], inboundName(inbound));
    EXPECT_EQ(held.connection["rule"], c.rule);
    EXPECT_EQ(held.connection["chain"], c.chain);
    // A name goes to the peer as a name: the peer resolves it, not the engine.
    EXPECT_EQ(peer.countLines(requestMark(upstream, c.host, c.origin.port())), 1) << peer.log();
  }
  EXPECT_EQ(origin.requestCount(), 2);
  EXPECT_EQ(second.requestCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Upstreams, UpstreamPeerTest,
                         ::testing::Combine(::testing::Values(Upstream::Http, Upstream::Socks5),
                                            ::testing::ValuesIn(kInbounds)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param) == Upstream::Http
                                                  ? "tinyproxy"
                                                  : "dante") +
                                  "_" + nameOf(std::get<1>(param.param));
                         });

// ---------------------------------------------------------------- credentials

TEST(UpstreamAuthTest, RightCredentialsPassAndWrongOnesFailClosed) {
  auto& fixture = EngineFixture::get();
  OriginServer origin("origin");
  const Credentials right{"alice", "s3cret"};
  PeerProcess tinyproxy = startTinyproxy(right);
  ASSERT_TRUE(tinyproxy.ready()) << tinyproxy.log();
  PeerProcess dante = startDante("username");
  ASSERT_TRUE(dante.ready()) << dante.log();

  struct Case {
    const char* what;
    Upstream upstream;
    std::optional<Credentials> given;
    bool passes;
  } cases[] = {
      {"tinyproxy, right credentials", Upstream::Http, right, true},
      {"tinyproxy, wrong password", Upstream::Http, Credentials{"alice", "guess"}, false},
      {"tinyproxy, no credentials", Upstream::Http, std::nullopt, false},
      // dante offers no method the engine can satisfy without credentials.
      {"dante, no credentials", Upstream::Socks5, std::nullopt, false},
      {"dante, unknown user", Upstream::Socks5, Credentials{"no-such-user", "guess"}, false},
  };
  int carried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    route(fixture, upstreamConfig(tinyproxy.port(), dante.port(), c.given, c.given), c.upstream);
    for (Inbound inbound : kInbounds) {
      SCOPED_TRACE(inboundName(inbound));
      if (c.passes) {
        EXPECT_EQ(curlThrough(inbound, fixture.proxyPort(), origin.url("/")), "hello from origin");
        ++carried;
        const PeerProcess& peer = c.upstream == Upstream::Http ? tinyproxy : dante;
        EXPECT_EQ(peer.countLines(requestMark(c.upstream, "127.0.0.1", origin.port()), carried),
                  carried);
      } else {
        // The engine's refusal for an upstream that turned it away.
        EXPECT_EQ(refusal(inbound, fixture.proxyHostPort(), origin.port()),
                  inbound == Inbound::Socks5 ? 0x02 : 502);
      }
    }
  }
  EXPECT_EQ(origin.requestCount(), carried);
  EXPECT_TRUE(noConnectionsLeft(fixture));
}

// ---------------------------------------------------------------- failures

enum class Fault { Down, Silent };

class UpstreamFailureTest : public ::testing::TestWithParam<std::tuple<Upstream, Fault, Inbound>> {
};

TEST_P(UpstreamFailureTest, ClientGetsAnErrorAndNothingIsLeftOpen) {
  const auto [upstream, fault, inbound] = GetParam();
  auto& fixture = EngineFixture::get();
  OriginServer origin("origin");
  // A silent upstream completes the TCP handshake in the kernel and never reads: the
  // engine has to give up after its handshake time.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short port = fault == Fault::Silent ? silent.local_endpoint().port() : freePort();
  route(fixture, upstreamConfig(port, port), upstream);

  struct Expected {
    int http;
    int socks;
  };
  // Refused: 502 and "connection refused"; no answer in time: 504 and "TTL expired".
  const Expected expected = fault == Fault::Down ? Expected{502, 0x05} : Expected{504, 0x06};
  EXPECT_EQ(refusal(inbound, fixture.proxyHostPort(), origin.port()),
            inbound == Inbound::Socks5 ? expected.socks : expected.http);
  EXPECT_EQ(origin.requestCount(), 0);
  EXPECT_TRUE(noConnectionsLeft(fixture));
}

INSTANTIATE_TEST_SUITE_P(
    Upstreams, UpstreamFailureTest,
    ::testing::Combine(::testing::Values(Upstream::Http, Upstream::Socks5),
                       ::testing::Values(Fault::Down, Fault::Silent),
                       ::testing::ValuesIn(kInbounds)),
    [](const auto& param) {
      return std::string(std::get<0>(param.param) == Upstream::Http ? "http" : "socks5") +
             (std::get<1>(param.param) == Fault::Down ? "_down_" : "_silent_") +
             nameOf(std::get<2>(param.param));
    });

// The link to the upstream proxy reset half-way through a download the end of the
// connection delimits: the client's fetch fails in every form instead of ending short
// and looking complete.
TEST(UpstreamCutTest, AResetLinkToThePeerFailsTheDownload) {
  auto& fixture = EngineFixture::get();
  HalfReplyOrigin origin(HalfReplyOrigin::Then::Hold);
  PeerProcess tinyproxy = startTinyproxy();
  ASSERT_TRUE(tinyproxy.ready()) << tinyproxy.log();
  PeerProcess dante = startDante();
  ASSERT_TRUE(dante.ready()) << dante.log();
  LinkCutter toTinyproxy(tinyproxy.port(), LinkCutter::Cut::Reset);
  LinkCutter toDante(dante.port(), LinkCutter::Cut::Reset);
  for (Upstream upstream : {Upstream::Http, Upstream::Socks5}) {
    SCOPED_TRACE(proxyName(upstream));
    route(fixture, upstreamConfig(toTinyproxy.port(), toDante.port()), upstream);
    for (Inbound inbound : kInbounds) {
      SCOPED_TRACE(nameOf(inbound));
      int status = 0;
      const std::string body = curlThrough(inbound, fixture.proxyPort(), origin.url(), "", &status);
      EXPECT_NE(status, 0) << "a cut download passed as complete (" << body.size() << " bytes)";
      EXPECT_NE(status, 28);
    }
  }
  EXPECT_EQ(toTinyproxy.cuts(), 3);
  EXPECT_EQ(toDante.cuts(), 3);
  EXPECT_TRUE(noConnectionsLeft(fixture));
}

// ---------------------------------------------------------------- group selection

TEST(UpstreamGroupTest, SelectingAnotherMemberMovesTheNextFetchToItsPeer) {
  auto& fixture = EngineFixture::get();
  PeerProcess tinyproxy = startTinyproxy();
  ASSERT_TRUE(tinyproxy.ready()) << tinyproxy.log();
  PeerProcess dante = startDante();
  ASSERT_TRUE(dante.ready()) << dante.log();
  ASSERT_EQ(
      fixture.apply(fixture.configText(upstreamConfig(tinyproxy.port(), dante.port()))).status,
      204);

  struct Step {
    Upstream selected;
    Inbound inbound;
  } steps[] = {
      {Upstream::Socks5, Inbound::Socks5},
      {Upstream::Http, Inbound::HttpForward},
      {Upstream::Socks5, Inbound::HttpConnect},
      {Upstream::Http, Inbound::Socks5},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(proxyName(step.selected));
    // An origin of its own per step: the previous step's connection may still be
    // unwinding, and must be neither listed for this one nor counted in a peer's log.
    OriginServer origin("origin");
    ASSERT_EQ(httpRequest(fixture.controller(), "PUT", "/proxies/PROXY",
                          nlohmann::json{{"name", proxyName(step.selected)}}.dump())
                  .status,
              204);
    const HeldFetch held = fetchHeld(fixture, origin, step.inbound, "127.0.0.1");
    EXPECT_EQ(held.body, "held");
    ASSERT_FALSE(held.connection.is_null());
    EXPECT_EQ(held.connection["chain"], nlohmann::json::array({"PROXY", proxyName(step.selected)}));
    const bool viaHttp = step.selected == Upstream::Http;
    EXPECT_EQ(tinyproxy.countLines(requestMark(Upstream::Http, "127.0.0.1", origin.port()),
                                   viaHttp ? 1 : 0),
              viaHttp ? 1 : 0);
    EXPECT_EQ(dante.countLines(requestMark(Upstream::Socks5, "127.0.0.1", origin.port()),
                               viaHttp ? 0 : 1),
              viaHttp ? 0 : 1);
  }
}

}  // namespace
}  // namespace orvan::test
