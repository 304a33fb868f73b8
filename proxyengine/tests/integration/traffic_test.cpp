// Real clients (curl) through the mixed port in all three inbound forms, with each route
// checked in the controller's connection table.
#include "engine_fixture.h"
#include "origin_server.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <thread>

namespace orvan::test {
namespace {

constexpr Inbound kInbounds[] = {Inbound::HttpForward, Inbound::HttpConnect, Inbound::Socks5};

class TrafficTest : public ::testing::TestWithParam<Inbound> {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture
                  .apply(fixture.configText(R"(groups:
  - name: PROXY
    members: [DIRECT]
rules:
  - DST-PORT,)" + std::to_string(blocked.port()) +
                                            R"(,REJECT
  - DOMAIN,localhost,PROXY
  - IP-CIDR,127.0.0.0/8,DIRECT,no-resolve
  - MATCH,DIRECT
)"))
                  .status,
              204);
  }
  EngineFixture& fixture = EngineFixture::get();
  OriginServer origin{"origin"};
  OriginServer blocked{"blocked"};
};

TEST_P(TrafficTest, FetchesSmallAndLargeBodies) {
  const Inbound inbound = GetParam();
  EXPECT_EQ(curlThrough(inbound, fixture.proxyPort(), origin.url("/")), "hello from origin");
  const std::string large = curlThrough(inbound, fixture.proxyPort(), origin.url("/bytes/8388608"));
  EXPECT_EQ(large.size(), 8388608u);
  EXPECT_EQ(large.find_first_not_of('x'), std::string::npos);
}

// A client shows a session's traffic from the totals in GET /traffic: they grow by what
// was relayed each way (bodies plus the small request and reply heads), and they are the
// totals GET /connections lists.
TEST_P(TrafficTest, TotalsCountWhatIsRelayedEachWay) {
  const Inbound inbound = GetParam();
  constexpr std::uint64_t sent = 700 * 1024;
  constexpr std::uint64_t received = 3 * 1024 * 1024;
  constexpr std::uint64_t heads = 2048;  // request and reply heads, both under a kilobyte
  const std::string body = ::testing::TempDir() + "upload-" + inboundName(inbound);
  run("head -c " + std::to_string(sent) + " /dev/zero > '" + body + "'");
  const auto before = fixture.getJson("/traffic");

  // Two fetches, so that what goes up and what comes down are told apart.
  EXPECT_EQ(curlThrough(inbound, fixture.proxyPort(), origin.url("/"),
                        "-H 'Expect:' --data-binary @'" + body + "'"),
            "hello from origin");
  EXPECT_EQ(
      curlThrough(inbound, fixture.proxyPort(), origin.url("/bytes/" + std::to_string(received)))
          .size(),
      received);

  const auto after = fixture.getJson("/traffic");
  const std::uint64_t up =
      after["uploadTotal"].get<std::uint64_t>() - before["uploadTotal"].get<std::uint64_t>();
  const std::uint64_t down =
      after["downloadTotal"].get<std::uint64_t>() - before["downloadTotal"].get<std::uint64_t>();
  EXPECT_GE(up, sent);
  EXPECT_LE(up, sent + heads);
  EXPECT_GE(down, received);
  EXPECT_LE(down, received + heads);
  const auto listing = fixture.getJson("/connections");
  EXPECT_EQ(listing["uploadTotal"], after["uploadTotal"]);
  EXPECT_EQ(listing["downloadTotal"], after["downloadTotal"]);
  std::remove(body.c_str());
}

TEST_P(TrafficTest, EachRouteIsVisibleWhileOpen) {
  const Inbound inbound = GetParam();
  struct Case {
    std::string url;
    std::string host;
    const char* rule;
    nlohmann::json chain;
  } cases[] = {
      {"http://localhost:" + std::to_string(origin.port()) + "/hold",
       "localhost",
       "DOMAIN,localhost",
       {"PROXY", "DIRECT"}},
      {origin.url("/hold"), "127.0.0.1", "IP-CIDR,127.0.0.0/8", {"DIRECT"}},
  };
  for (const auto& c : cases) {
    origin.rearm();
    auto fetch = std::async(std::launch::async,
                            [&] { return curlThrough(inbound, fixture.proxyPort(), c.url); });
    auto connection = fixture.waitForConnection(c.host, origin.port());
    origin.release();
    EXPECT_EQ(fetch.get(), "held");
    ASSERT_FALSE(connection.is_null()) << c.url;
    EXPECT_EQ(connection["inbound"], inboundName(inbound));
    EXPECT_EQ(connection["rule"], c.rule);
    EXPECT_EQ(connection["chain"], c.chain);
  }
}

TEST_P(TrafficTest, RejectRuleRefusesWithoutReachingTheSite) {
  int status = 0;
  curlThrough(GetParam(), fixture.proxyPort(), blocked.url("/"), "--fail", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(blocked.requestCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Inbounds, TrafficTest, ::testing::ValuesIn(kInbounds),
                         [](const auto& param) { return std::string(inboundName(param.param)); });

// A tunnel's handshake buffer is released before the relay starts; what the client sent
// right behind its handshake, in the same write, must still go through first, also when
// the head is longer than one read of the handshake.
TEST(TunnelTest, BytesBehindTheHandshakeGoThroughFirst) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer origin("origin");
  const std::string get =
      "GET / HTTP/1.1\r\nHost: " + origin.hostPort() + "\r\nConnection: close\r\n\r\n";
  const std::string connect = "CONNECT " + origin.hostPort() + " HTTP/1.1\r\n";
  std::string socksRequest("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
  socksRequest += static_cast<char>(origin.port() >> 8);
  socksRequest += static_cast<char>(origin.port() & 0xff);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"CONNECT", connect + "\r\n" + get},
      {"CONNECT with a head longer than a read",
       connect + "X-Padding: " + std::string(40 * 1024, 'p') + "\r\n\r\n" + get},
      {"SOCKS5", socksRequest + get},
  };
  for (const auto& c : cases) {
    const std::string reply = rawExchange(fixture.proxyHostPort(), c.bytes);
    EXPECT_NE(reply.find("hello from origin"), std::string::npos) << c.what << ": " << reply;
  }
}

// A tunnel has one idle deadline, moved on by every byte: a client that sends more often
// than the idle limit (5 s in the fixture) keeps its tunnel well past it, and once it
// stops, the engine ends the tunnel.
TEST(TunnelTest, IdleLimitEndsATunnelOnlyOnceNothingMoves) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  asio::io_context io;
  // Takes the tunnel through the kernel's queue and never reads it.
  tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect({asio::ip::make_address("127.0.0.1"), fixture.proxyPort()});
  const std::string target = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  asio::write(client, asio::buffer("CONNECT " + target + " HTTP/1.1\r\n\r\n"));
  std::string head;
  asio::read_until(client, asio::dynamic_buffer(head), "\r\n\r\n");
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;

  auto endedWithin = [&](int ms) {
    pollfd fd{client.native_handle(), POLLIN, 0};
    return ::poll(&fd, 1, ms) > 0;
  };
  for (int second = 2; second <= 10; second += 2) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_FALSE(endedWithin(0)) << "ended while bytes moved, at " << second << " s";
    asio::write(client, asio::buffer(std::string("ping")));
  }
  ASSERT_TRUE(endedWithin(15000));
  boost::system::error_code ec;
  std::array<char, 16> rest{};
  client.read_some(asio::buffer(rest), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(ForwardingTest, RewritesTheRequestForTheOrigin) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer origin("origin");
  const std::string head =
      curlThrough(Inbound::HttpForward, fixture.proxyPort(), origin.url("/headers"),
                  "-H 'Proxy-Authorization: Basic c2VjcmV0' -H 'Connection: keep-alive, X-Private' "
                  "-H 'X-Private: 1' -H 'Proxy-Connection: keep-alive' -H 'X-Kept: yes' "
                  "-H 'Host: other-site.test'");
  EXPECT_TRUE(head.starts_with("GET /headers HTTP/1.1\r\n")) << head;
  for (const char* gone :
       {"Proxy-Authorization", "X-Private", "Proxy-Connection", "c2VjcmV0", "other-site"})
    EXPECT_EQ(head.find(gone), std::string::npos) << gone << " in\n" << head;
  EXPECT_NE(head.find("X-Kept: yes"), std::string::npos) << head;
  EXPECT_NE(head.find("Host: " + origin.hostPort()), std::string::npos) << head;
}

TEST(ForwardingTest, KeepsTheClientConnectionAcrossRequestsAndOrigins) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer first("first");
  OriginServer second("second");
  // One curl, one client connection: same origin twice, then another origin.
  const std::string out = run("curl -sS --max-time 15 --proxy http://" + fixture.proxyHostPort() +
                              " '" + first.url("/a") + "' '" + first.url("/b") + "' '" +
                              second.url("/c") + "' --data-binary @/dev/null -X GET");
  EXPECT_EQ(out, "hello from firsthello from firsthello from second");
  const std::string posted =
      run("curl -sS --max-time 15 --proxy http://" + fixture.proxyHostPort() +
          " --data-binary 'body travels intact' '" + first.url("/echo") + "'");
  EXPECT_EQ(posted, "body travels intact");
}

TEST(ForwardingTest, BodyFramingSurvivesAConnectionFieldThatNamesIt) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer origin("origin");
  const std::string posted =
      curlThrough(Inbound::HttpForward, fixture.proxyPort(), origin.url("/echo"),
                  "--data-binary 'body travels intact' -H 'Connection: Content-Length'");
  EXPECT_EQ(posted, "body travels intact");
}

// Requests to two origins pipelined on one client connection: the second origin's reply
// waits for the first one's, which is delivered whole and first.
TEST(ForwardingTest, PipelinedRequestToAnotherOriginWaitsForThePreviousReply) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer slow("slow");
  OriginServer quick("quick");
  const std::string requests =
      "GET " + slow.url("/hold") + " HTTP/1.1\r\nHost: " + slow.hostPort() + "\r\n\r\nGET " +
      quick.url("/") + " HTTP/1.1\r\nHost: " + quick.hostPort() + "\r\nConnection: close\r\n\r\n";
  auto exchange = std::async(std::launch::async,
                             [&] { return rawExchange(fixture.proxyHostPort(), requests); });
  for (int attempt = 0; attempt < 250 && slow.requestCount() == 0; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(slow.requestCount(), 1);
  // Time for the second request to be read; it must not disturb the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  slow.release();
  const std::string replies = exchange.get();
  const auto held = replies.find("held");
  const auto second = replies.find("hello from quick");
  ASSERT_NE(held, std::string::npos) << replies;
  ASSERT_NE(second, std::string::npos) << replies;
  EXPECT_LT(held, second) << replies;
}

TEST(ForwardingTest, MalformedRequestsGetAnErrorAndOthersAreUnharmed) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer origin("origin");
  struct Case {
    const char* what;
    std::string bytes;
    std::string replyStart;
  } cases[] = {
      {"garbage", "\x16\x03\x01 not http at all\r\n\r\n", "HTTP/1.1 400"},
      {"origin-form request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"CONNECT without port", "CONNECT example.test HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"loop back into the proxy",
       "GET http://127.0.0.1:" + std::to_string(fixture.proxyPort()) + "/ HTTP/1.1\r\n\r\n",
       "HTTP/1.1 508"},
      {"SOCKS5 without no-auth method", std::string("\x05\x01\x02", 3), std::string("\x05\xff", 2)},
      {"SOCKS5 BIND command",
       std::string("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13),
       std::string("\x05\x00\x05\x07", 4)},
  };
  for (const auto& c : cases) {
    const std::string reply = rawExchange(fixture.proxyHostPort(), c.bytes);
    EXPECT_TRUE(reply.starts_with(c.replyStart)) << c.what << ": " << reply;
  }
  // A client that sends nothing is dropped once the handshake time runs out.
  EXPECT_EQ(rawExchange(fixture.proxyHostPort(), "", 8000), "");
  EXPECT_EQ(curlThrough(Inbound::Socks5, fixture.proxyPort(), origin.url("/")),
            "hello from origin");
}

// A body whose framing the proxy cannot follow never reaches the origin: the client gets
// 400 and its connection ends, so nothing behind the head is read as another request.
TEST(ForwardingTest, TransferEncodingThatCannotBeFramedIsRefused) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer origin("origin");
  const std::string smuggled = "GET " + origin.url("/smuggled") + " HTTP/1.1\r\n\r\n";
  struct Case {
    const char* what;
    std::string head;
  } cases[] = {
      {"HTTP/1.0 chunked",
       "POST " + origin.url("/echo") + " HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"last coding not chunked",
       "POST " + origin.url("/echo") + " HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const std::string reply =
        rawExchange(fixture.proxyHostPort(), c.head + "0\r\n\r\n" + smuggled, 5000);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << c.what << ": " << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.what << ": " << reply;
    EXPECT_EQ(origin.requestCount(), 0) << c.what;
  }
}

// A request aimed back at the proxy's own port is refused however the address is written,
// and whatever name leads there, in each inbound form.
TEST(LoopGuardTest, TheProxysOwnPortIsRefusedHoweverItIsNamed) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  const std::string port = std::to_string(fixture.proxyPort());
  const auto socks5 = [&](std::string addressPart) {
    return std::string("\x05\x01\x00\x05\x01\x00", 6) + addressPart +
           static_cast<char>(fixture.proxyPort() >> 8) +
           static_cast<char>(fixture.proxyPort() & 0xff);
  };
  const std::string mapped("\x04\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\0\0\x01", 17);
  struct Case {
    const char* what;
    std::string bytes;
    std::string replyStart;
  } cases[] = {
      {"forward, IPv4-mapped literal",
       "GET http://[::ffff:127.0.0.1]:" + port + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 508"},
      {"forward, a name of this machine", "GET http://LocalHost:" + port + "/ HTTP/1.1\r\n\r\n",
       "HTTP/1.1 508"},
      {"CONNECT, IPv4-mapped literal", "CONNECT [::ffff:127.0.0.1]:" + port + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 508"},
      {"CONNECT, unspecified mapped", "CONNECT [::ffff:0.0.0.0]:" + port + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 508"},
      {"SOCKS5, IPv4-mapped address", socks5(mapped), std::string("\x05\x00\x05\x02", 4)},
      {"SOCKS5, a name of this machine", socks5(std::string("\x03\x09LocalHost", 11)),
       std::string("\x05\x00\x05\x02", 4)},
  };
  for (const auto& c : cases) {
    const std::string reply = rawExchange(fixture.proxyHostPort(), c.bytes);
    EXPECT_TRUE(reply.starts_with(c.replyStart)) << c.what << ": " << reply;
  }
}

// A SOCKS5 name is any 255 bytes. One that is no host name is refused before it can reach
// an upstream's request line (here an HTTP upstream, played by an origin that counts what
// arrives) or the controller's listing.
TEST(Socks5NamesTest, NamesThatAreNoHostNamesNeverLeaveTheEngine) {
  auto& fixture = EngineFixture::get();
  OriginServer upstream("upstream");
  ASSERT_EQ(fixture
                .apply(fixture.configText(
                    "proxies:\n  - {name: up, type: http, server: 127.0.0.1, port: " +
                    std::to_string(upstream.port()) + "}\nrules:\n  - MATCH,up\n"))
                .status,
            204);
  auto request = [](const std::string& name) {
    return std::string("\x05\x01\x00\x05\x01\x00\x03", 7) + static_cast<char>(name.size()) + name +
           std::string("\x00\x50", 2);
  };
  struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"header line", "evil.test\r\nX-Injected: 1\r\nY: a.test"},
      {"not UTF-8", "\xff\xfe.test"},
      {"space", "a b.test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawExchange(fixture.proxyHostPort(), request(c.name), 1000),
              std::string("\x05\x00\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00", 12))
        << c.what;
    EXPECT_EQ(httpRequest(fixture.controller(), "GET", "/connections").status, 200) << c.what;
  }
  EXPECT_EQ(upstream.requestCount(), 0);
}

TEST(ConnectionsTest, DeleteClosesEveryRelayedConnection) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer origin("origin");
  std::vector<std::future<std::string>> fetches;
  for (Inbound inbound : kInbounds) {
    fetches.push_back(std::async(std::launch::async, [&, inbound] {
      return curlThrough(inbound, fixture.proxyPort(), origin.url("/hold"));
    }));
  }
  for (int attempt = 0; attempt < 250; ++attempt) {
    if (fixture.getJson("/connections")["connections"].size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(fixture.getJson("/connections")["connections"].size(), 3u);
  EXPECT_EQ(httpRequest(fixture.controller(), "DELETE", "/connections").status, 204);
  EXPECT_EQ(fixture.getJson("/connections")["connections"].size(), 0u);
  for (auto& fetch : fetches) EXPECT_NE(fetch.get(), "held");
  origin.release();
}

// Sessions not yet relaying (in the SOCKS5 handshake, or dialing an upstream that never
// answers) end with DELETE too: after its 204 none of them goes on with the old
// configuration, and none is left in the listing.
TEST(ConnectionsTest, DeleteAlsoEndsSessionsThatAreNotRelayingYet) {
  auto& fixture = EngineFixture::get();
  // Accepts (through the kernel's queue) and never says a word.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string config =
      fixture.configText("proxies:\n  - {name: up, type: http, server: 127.0.0.1, port: " +
                         std::to_string(silent.local_endpoint().port()) +
                         "}\nrules:\n  - DOMAIN,stalled.test,up\n  - MATCH,DIRECT\n");
  config.replace(config.find("handshake: 1000"), 15, "handshake: 20000");
  ASSERT_EQ(fixture.apply(config).status, 204);
  OriginServer origin("origin");

  // In the SOCKS5 handshake: greeted, request not yet sent.
  boost::asio::ip::tcp::socket greeted(io);
  greeted.connect({boost::asio::ip::make_address("127.0.0.1"), fixture.proxyPort()});
  boost::asio::write(greeted, boost::asio::buffer(std::string("\x05\x01\x00", 3)));
  std::string choice(2, '\0');
  boost::asio::read(greeted, boost::asio::buffer(choice));
  ASSERT_EQ(choice, std::string("\x05\x00", 2));
  // Dialing: the upstream's answer to CONNECT never comes.
  auto stalled = std::async(std::launch::async, [&] {
    return rawExchange(fixture.proxyHostPort(), "CONNECT stalled.test:80 HTTP/1.1\r\n\r\n", 8000);
  });
  ASSERT_FALSE(fixture.waitForConnection("stalled.test", 80).is_null());

  EXPECT_EQ(httpRequest(fixture.controller(), "DELETE", "/connections").status, 204);
  EXPECT_EQ(fixture.getJson("/connections")["connections"].size(), 0u);
  EXPECT_FALSE(stalled.get().starts_with("HTTP/1.1 200"));
  // The greeted client's request now finds its session gone.
  const auto port = origin.port();
  std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  request.push_back(static_cast<char>(port >> 8));
  request.push_back(static_cast<char>(port & 0xff));
  boost::system::error_code ec;
  boost::asio::write(greeted, boost::asio::buffer(request), ec);
  std::string reply(10, '\0');
  boost::asio::read(greeted, boost::asio::buffer(reply), ec);
  EXPECT_TRUE(ec) << "the session answered after DELETE";
  EXPECT_EQ(origin.requestCount(), 0);
  // Sessions closed on purpose are no faults.
  EXPECT_EQ(fixture.getJson("/traffic")["faults"], 0);
}

}  // namespace
}  // namespace orvan::test
