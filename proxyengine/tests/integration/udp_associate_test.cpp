// SOCKS5 UDP ASSOCIATE on the mixed port, with a small SOCKS5 UDP client of the test's own
// and a UDP echo server on loopback: datagrams reach the echo server and its replies come
// back, directly, through Debian's ss-server -u (each AEAD cipher) and through Debian's
// trojan server; the association is listed and counted, admits only its client's
// datagrams and whole ones, and ends with its TCP connection, when idle and when closed
// from the controller; REJECT drops and an HTTP upstream carries nothing.
#include "engine_fixture.h"
#include "peer_process.h"
#include "trojan_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvan::test {
namespace {

using namespace std::chrono_literals;

// The port goes in network byte order and the address is parsed as a dotted IPv4 literal; the rest
// of the struct stays zeroed.
sockaddr_in ipv4(const std::string& address, unsigned short port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &out.sin_addr);
  return out;
}

// A descriptor closed with the object.
class Fd {
 public:
  // -1 means "no descriptor", so a default or moved-from Fd closes nothing.
  explicit Fd(int fd = -1) : fd_(fd) {}
  // The source is left at -1, so only one object ever closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The descriptor this object held is closed before it takes the other one.
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A UDP socket bound on `address` (port chosen by the kernel).
Fd udpSocket(const std::string& address = "127.0.0.1") {
  // Binding to port 0 lets the kernel choose a free port; localPort reads the chosen port back.
  Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
  const auto local = ipv4(address, 0);
  ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
  return fd;
}

unsigned short localPort(int fd) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
  return ntohs(local.sin_port);
}

// True only when poll reports the descriptor ready within `within`; a timeout or a poll error both
// give false.
bool readable(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
}

// Sends every datagram back to where it came from, and counts them.
class UdpEcho {
 public:
  // The port is read after the bind in udpSocket, and the thread starts only after both members
  // are set.
  UdpEcho() : socket_(udpSocket()), port_(localPort(socket_.get())) {
    thread_ = std::thread([this] {
      // 65536 bytes holds the largest possible UDP payload, so an echoed datagram is never cut
      // short.
      std::vector<char> buffer(65536);
      while (!stop_) {
        // The 50 ms poll bounds how long the destructor's join waits after stop_ is set.
        if (!readable(socket_.get(), 50ms)) continue;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const auto n = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), 0,
                                  reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) continue;
        // The count goes up before the echo is sent, so once a client has its reply, received()
        // already includes that datagram.
        ++received_;
        ::sendto(socket_.get(), buffer.data(), static_cast<std::size_t>(n), 0,
                 reinterpret_cast<const sockaddr*>(&from), size);
      }
    });
  }
  ~UdpEcho() {
    stop_ = true;
    thread_.join();
  }
  unsigned short port() const { return port_; }
  int received() const { return received_; }

 private:
  Fd socket_;
  unsigned short port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

struct Reply {
  std::string host;
  unsigned short port = 0;
  std::string payload;
};

// The header of a datagram to `host` (an IPv4 literal or a name) and `port`.
std::string udpHeader(const std::string& host, unsigned short port, char frag = 0) {
  std::string header{0, 0, frag};
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
    header.push_back(1);
    header.append(reinterpret_cast<const char*>(&address), 4);
  } else {
    header.push_back(3);
    header.push_back(static_cast<char>(host.size()));
    header += host;
  }
  header.push_back(static_cast<char>(port >> 8));
  header.push_back(static_cast<char>(port & 0xFF));
  return header;
}

// A SOCKS5 client that asks for UDP ASSOCIATE and then talks through the relay it was
// given, from a UDP socket of its own on `address`.
class Socks5UdpClient {
 public:
  // `namePort`: the client names its own UDP port in the request (else 0.0.0.0:0).
  explicit Socks5UdpClient(unsigned short proxyPort, bool namePort = false,
                           const std::string& address = "127.0.0.1")
      : udp_(udpSocket(address)) {
    // The greeting (version 5, one method, no authentication) and the UDP ASSOCIATE request go out
    // in one send, without waiting for the method choice. Any failure returns early with
    // relayPort_ still 0, so associated() reports false.
    control_ = Fd(::socket(AF_INET, SOCK_STREAM, 0));
    const auto proxy = ipv4("127.0.0.1", proxyPort);
    if (::connect(control_.get(), reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) != 0)
      return;
    std::string request("\x05\x01\x00", 3);
    request += std::string("\x05\x03\x00", 3);
    const unsigned short ownPort = namePort ? localPort(udp_.get()) : 0;
    // Dropping the first three bytes (RSV and FRAG) leaves ATYP, address and port, which is the
    // request's DST part.
    const std::string requested = udpHeader(namePort ? address : "0.0.0.0", ownPort).substr(3);
    request += requested;
    if (::send(control_.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    // Method choice (2 bytes) and a reply with an IPv4 address (10 bytes).
    std::string answer;
    // It reads until 12 bytes have arrived, the 2-byte method choice plus a 10-byte reply, or
    // until a 3 s wait finds nothing more.
    while (answer.size() < 12 && readable(control_.get(), 3s)) {
      char chunk[64];
      const auto n = ::recv(control_.get(), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
    // In the combined answer, index 3 is the reply's REP and index 5 its ATYP; only a success
    // carrying an IPv4 relay address is accepted.
    if (answer.size() < 12 || answer[3] != 0x00 || answer[5] != 0x01) return;
    replyCode_ = static_cast<unsigned char>(answer[3]);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, answer.data() + 6, text, sizeof text);
    relayHost_ = text;
    // Bytes 10 and 11 are the relay port, high byte first.
    relayPort_ = static_cast<unsigned short>((static_cast<unsigned char>(answer[10]) << 8) |
                                             static_cast<unsigned char>(answer[11]));
  }

  bool associated() const { return relayPort_ != 0; }
  const std::string& relayHost() const { return relayHost_; }
  unsigned short relayPort() const { return relayPort_; }

  void send(const std::string& host, unsigned short port, const std::string& payload,
            char frag = 0) const {
    sendFrom(udp_.get(), host, port, payload, frag);
  }
  // The same datagram from another socket.
  void sendFrom(int fd, const std::string& host, unsigned short port, const std::string& payload,
                char frag = 0) const {
    // The relay endpoint comes from the association reply, so a datagram sent from another socket
    // still reaches the same relay.
    const std::string datagram = udpHeader(host, port, frag) + payload;
    const auto relay = ipv4(relayHost_, relayPort_);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&relay),
             sizeof relay);
  }

  // The next reply within `patience`, its header read.
  std::optional<Reply> receive(std::chrono::milliseconds patience = 3s) const {
    // A timeout, a reply shorter than the 10-byte header, a nonzero RSV or FRAG, or a non-IPv4
    // ATYP all give nullopt, the same as no reply at all.
    if (!readable(udp_.get(), patience)) return std::nullopt;
    std::vector<char> buffer(65536);
    const auto n = ::recv(udp_.get(), buffer.data(), buffer.size(), 0);
    if (n < 10 || buffer[0] != 0 || buffer[1] != 0 || buffer[2] != 0 || buffer[3] != 1)
      return std::nullopt;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, buffer.data() + 4, text, sizeof text);
    Reply reply;
    reply.host = text;
    reply.port = static_cast<unsigned short>((static_cast<unsigned char>(buffer[8]) << 8) |
                                             static_cast<unsigned char>(buffer[9]));
    // The payload is everything after the 10-byte header, so a 14-byte reply carries 4 payload
    // bytes.
    reply.payload.assign(buffer.data() + 10, static_cast<std::size_t>(n) - 10);
    return reply;
  }

  // Whether the engine ends the TCP connection within `patience`.
  bool controlEnds(std::chrono::milliseconds patience) const {
    // It polls in 100 ms slices until the deadline and throws away any data read; only recv
    // returning 0 or an error counts as the end.
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
      if (!readable(control_.get(), 100ms)) continue;
      char sink[256];
      if (::recv(control_.get(), sink, sizeof sink, 0) <= 0) return true;
    }
    return false;
  }
  // Closing the TCP connection is how the client ends its association.
  void closeControl() { control_.reset(); }

 private:
  Fd udp_;
  Fd control_;
  std::string relayHost_;
  unsigned short relayPort_ = 0;
  unsigned char replyCode_ = 0xFF;
};

// `timeouts` goes through to configText together with the rest of the config.
void route(EngineFixture& fixture, const std::string& rest, const std::string& timeouts = {}) {
  ASSERT_EQ(fixture.apply(fixture.configText(rest, timeouts)).status, 204);
}

// The first listed UDP association, or null JSON after ~5 s.
nlohmann::json waitForAssociation(EngineFixture& fixture) {
  // 250 tries 20 ms apart give the roughly 5 s; the first entry whose network is "udp" is
  // returned.
  for (int attempt = 0; attempt < 250; ++attempt) {
    const auto listing = fixture.getJson("/connections");
    for (const auto& connection : listing["connections"]) {
      if (connection["network"] == "udp") return connection;
    }
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

// It succeeds on the first listing that holds no "udp" entry, and gives up after the same roughly
// 5 s.
bool noAssociationLeft(EngineFixture& fixture) {
  for (int attempt = 0; attempt < 250; ++attempt) {
    bool any = false;
    const auto listing = fixture.getJson("/connections");
    for (const auto& connection : listing["connections"])
      any = any || connection["network"] == "udp";
    if (!any) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Sends `payload` to the echo server and expects it back from the echo server's address.
void expectEcho(const Socks5UdpClient& client, const UdpEcho& echo, const std::string& payload) {
  // Checking the reply's host and port shows that the relay writes the echo server's address into
  // the reply header.
  client.send("127.0.0.1", echo.port(), payload);
  const auto reply = client.receive();
  ASSERT_TRUE(reply) << "no echo of a " << payload.size() << "-byte datagram";
  EXPECT_EQ(reply->host, "127.0.0.1");
  EXPECT_EQ(reply->port, echo.port());
  EXPECT_EQ(reply->payload, payload);
}

// ---------------------------------------------------------------- DIRECT

TEST(UdpAssociate, EchoesThroughDirectAndIsListedAndCounted) {
  auto& fixture = EngineFixture::get();
  route(fixture, "rules:\n  - MATCH,DIRECT\n");
  UdpEcho echo;
  const auto before = fixture.getJson("/traffic");
  Socks5UdpClient client(fixture.proxyPort());
  ASSERT_TRUE(client.associated());
  // The relay is offered on the address the client reached the proxy on.
  EXPECT_EQ(client.relayHost(), "127.0.0.1");
  expectEcho(client, echo, "ping");
  // 8000 bytes still fits in a single datagram on loopback, so one reply is expected.
  expectEcho(client, echo, std::string(8000, 'x'));

  const auto listed = waitForAssociation(fixture);
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["inbound"], "socks5");
  EXPECT_EQ(listed["host"], "127.0.0.1");
  EXPECT_EQ(listed["port"], echo.port());
  EXPECT_EQ(listed["chain"], nlohmann::json::array({"DIRECT"}));
  // Counts cover payload only: "ping" (4) plus 8000 bytes gives 8004, and the 10-byte headers are
  // not counted.
  EXPECT_EQ(listed["upload"], 8004);
  EXPECT_EQ(listed["download"], 8004);
  const auto after = fixture.getJson("/traffic");
  // The totals are engine-wide and may include other traffic, so the test compares the difference
  // against a snapshot from before and checks for at least 8004.
  EXPECT_GE(after["uploadTotal"].get<std::uint64_t>() - before["uploadTotal"].get<std::uint64_t>(),
            8004u);
  EXPECT_GE(
      after["downloadTotal"].get<std::uint64_t>() - before["downloadTotal"].get<std::uint64_t>(),
      8004u);
}

TEST(UdpAssociate, AdmitsOnlyItsClientsWholeDatagrams) {
  auto& fixture = EngineFixture::get();
  route(fixture, "rules:\n  - MATCH,DIRECT\n");
  struct Case {
    const char* what;
    bool namePort;
    std::string otherAddress;  // empty: the client's own socket, with FRAG set
  } cases[] = {
      {"another port, when the request named the client's", true, "127.0.0.1"},
      {"another address, when the request named none", false, "127.0.0.2"},
      {"a fragment from the client itself", false, ""},
  };
  // Each case gets a fresh echo server and client, so echo.received() starts at 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UdpEcho echo;
    Socks5UdpClient client(fixture.proxyPort(), c.namePort);
    ASSERT_TRUE(client.associated());
    if (c.otherAddress.empty()) {
      // A nonzero FRAG marks a fragment, which must be dropped even when it comes from the
      // client's own socket.
      client.send("127.0.0.1", echo.port(), "fragment", 1);
    } else {
      const Fd stranger = udpSocket(c.otherAddress);
      client.sendFrom(stranger.get(), "127.0.0.1", echo.port(), "stranger");
      EXPECT_FALSE(readable(stranger.get(), 300ms)) << "the stranger got a reply";
    }
    EXPECT_FALSE(client.receive(300ms));
    EXPECT_EQ(echo.received(), 0);
    // The association itself goes on serving its client.
    expectEcho(client, echo, "mine");
    EXPECT_EQ(echo.received(), 1);
    client.closeControl();
    // The association must be gone before the next case, so that its listing and echo counts start
    // clean.
    ASSERT_TRUE(noAssociationLeft(fixture));
  }
}

// ---------------------------------------------------------------- its end

TEST(UdpAssociate, EndsWithItsControlConnectionWhenIdleAndWhenClosed) {
  auto& fixture = EngineFixture::get();
  // The echo server is shared across the blocks, so the later checks compare against a count taken
  // beforehand rather than against 0.
  UdpEcho echo;
  {
    SCOPED_TRACE("the client closes its TCP connection");
    route(fixture, "rules:\n  - MATCH,DIRECT\n");
    Socks5UdpClient client(fixture.proxyPort());
    ASSERT_TRUE(client.associated());
    expectEcho(client, echo, "one");
    ASSERT_FALSE(waitForAssociation(fixture).is_null());
    client.closeControl();
    EXPECT_TRUE(noAssociationLeft(fixture));
    // The relay port is closed with it: nothing more goes through.
    const int before = echo.received();
    client.send("127.0.0.1", echo.port(), "late");
    EXPECT_FALSE(client.receive(300ms));
    EXPECT_EQ(echo.received(), before);
  }
  {
    SCOPED_TRACE("no datagram for the idle time");
    // The idle time is set short against the 5 s that controlEnds waits, so only the engine's idle
    // expiry can explain the connection ending.
    route(fixture, "rules:\n  - MATCH,DIRECT\n", "  udp-idle: 400\n");
    Socks5UdpClient client(fixture.proxyPort());
    ASSERT_TRUE(client.associated());
    expectEcho(client, echo, "two");
    EXPECT_TRUE(client.controlEnds(5s));
    EXPECT_TRUE(noAssociationLeft(fixture));
  }
  {
    SCOPED_TRACE("name lookups alone end sooner");
    // The general idle time is long and the lookup idle time short, so ending one association
    // while the other stays shows which limit applied.
    route(fixture, "rules:\n  - MATCH,DIRECT\n", "  udp-idle: 60000\n  udp-dns-idle: 400\n");
    Socks5UdpClient lookups(fixture.proxyPort());
    Socks5UdpClient other(fixture.proxyPort());
    ASSERT_TRUE(lookups.associated() && other.associated());
    // A datagram sent only to port 53 marks this association as lookups; its content need not be a
    // valid query.
    lookups.send("127.0.0.1", 53, "not really a query");
    expectEcho(other, echo, "not port 53");
    EXPECT_TRUE(lookups.controlEnds(5s));
    EXPECT_FALSE(other.controlEnds(100ms));
  }
  {
    SCOPED_TRACE("traffic keeps an association past its idle time");
    route(fixture, "rules:\n  - MATCH,DIRECT\n", "  udp-idle: 600\n");
    Socks5UdpClient client(fixture.proxyPort());
    ASSERT_TRUE(client.associated());
    // Six echoes 250 ms apart span about 1.5 s, well past the 600 idle time, so only the traffic
    // can be what keeps the association open.
    for (int i = 0; i < 6; ++i) {
      expectEcho(client, echo, "tick");
      std::this_thread::sleep_for(250ms);
    }
    EXPECT_FALSE(client.controlEnds(100ms));
  }
  {
    SCOPED_TRACE("DELETE /connections/{id}");
    route(fixture, "rules:\n  - MATCH,DIRECT\n");
    Socks5UdpClient client(fixture.proxyPort());
    ASSERT_TRUE(client.associated());
    expectEcho(client, echo, "three");
    const auto listed = waitForAssociation(fixture);
    ASSERT_FALSE(listed.is_null());
    // The id comes from the listing, which is why the association must be listed before the
    // DELETE.
    EXPECT_EQ(httpRequest(fixture.controller(), "DELETE",
                          "/connections/" + listed["id"].get<std::string>())
                  .status,
              204);
    EXPECT_TRUE(client.controlEnds(5s));
    EXPECT_TRUE(noAssociationLeft(fixture));
  }
}

// ---------------------------------------------------------------- routes that carry nothing

TEST(UdpAssociate, RejectDropsAndDomainRulesSeeNamesInDatagrams) {
  auto& fixture = EngineFixture::get();
  UdpEcho echo;
  // The DOMAIN rule comes first, and no-resolve keeps the IP-CIDR rule from resolving names, so a
  // named target can only match by name.
  route(fixture,
        "rules:\n  - DOMAIN,blocked.orvan.test,REJECT\n"
        "  - IP-CIDR,127.0.0.1/32,REJECT,no-resolve\n  - MATCH,DIRECT\n");
  {
    Socks5UdpClient client(fixture.proxyPort());
    ASSERT_TRUE(client.associated());
    client.send("127.0.0.1", echo.port(), "rejected");
    EXPECT_FALSE(client.receive(500ms));
    EXPECT_EQ(echo.received(), 0);
    const auto listed = waitForAssociation(fixture);
    ASSERT_FALSE(listed.is_null());
    EXPECT_EQ(listed["rule"], "IP-CIDR,127.0.0.1/32");
    EXPECT_EQ(listed["chain"], nlohmann::json::array({"REJECT"}));
  }
  // Leaving the block destroys the client and closes its control connection; the first association
  // must be gone, or the second block's waitForAssociation could return it.
  ASSERT_TRUE(noAssociationLeft(fixture));
  {
    // The name is matched as a name, never looked up (it would not resolve).
    Socks5UdpClient client(fixture.proxyPort());
    ASSERT_TRUE(client.associated());
    // Only the association's listing is checked here; the port number just fills the header.
    client.send("blocked.orvan.test", 9, "rejected");
    const auto listed = waitForAssociation(fixture);
    ASSERT_FALSE(listed.is_null());
    EXPECT_EQ(listed["host"], "blocked.orvan.test");
    EXPECT_EQ(listed["rule"], "DOMAIN,blocked.orvan.test");
    EXPECT_EQ(listed["chain"], nlohmann::json::array({"REJECT"}));
  }
}

TEST(UdpAssociate, HttpUpstreamCarriesNoDatagram) {
  auto& fixture = EngineFixture::get();
  UdpEcho echo;
  // An HTTP proxy that would be seen dialed: a listening socket nobody should reach.
  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  auto local = ipv4("127.0.0.1", 0);
  ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
  ::listen(listener.get(), 4);
  route(fixture, "proxies:\n  - {name: web, type: http, server: 127.0.0.1, port: " +
                     std::to_string(localPort(listener.get())) +
                     "}\nrules:\n  - MATCH,web\n");
  Socks5UdpClient client(fixture.proxyPort());
  ASSERT_TRUE(client.associated());
  client.send("127.0.0.1", echo.port(), "through http");
  client.send("127.0.0.1", echo.port(), "and again");
  EXPECT_FALSE(client.receive(500ms));
  EXPECT_EQ(echo.received(), 0);
  // A zero-timeout poll makes the listener readable only if a connection is already waiting to be
  // accepted.
  EXPECT_FALSE(readable(listener.get(), 0ms)) << "the HTTP upstream was dialed";
  const auto listed = waitForAssociation(fixture);
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["chain"], nlohmann::json::array({"web"}));
  // Nothing was carried, so no bytes were counted even though two datagrams were sent.
  EXPECT_EQ(listed["upload"], 0);
}

// ---------------------------------------------------------------- shadowsocks

// "aes-128-gcm" as a test name: "aes_128_gcm".
std::string cipherTestName(const ::testing::TestParamInfo<const char*>& cipher) {
  // Test names may contain only letters, digits and underscores, so each hyphen becomes an
  // underscore.
  std::string name = cipher.param;
  for (auto& c : name)
    if (c == '-') c = '_';
  return name;
}

class UdpThroughShadowsocks : public ::testing::TestWithParam<const char*> {};

TEST_P(UdpThroughShadowsocks, EchoesThroughSsServer) {
  auto& fixture = EngineFixture::get();
  UdpEcho echo;
  // One port number serves both TCP and UDP, because -u relays UDP on the same port.
  const unsigned short port = freePort();
  // -u relays UDP beside TCP, on the same port number.
  PeerProcess peer("ss-server",
                   {"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "barfoo!",
                    "-m", GetParam(), "-u", "-v"},
                   "", port);
  ASSERT_TRUE(peer.ready()) << peer.log();
  route(fixture, "proxies:\n  - {name: ss, type: shadowsocks, server: 127.0.0.1, port: " +
                     std::to_string(port) + ", cipher: " + GetParam() +
                     ", password: 'barfoo!'}\nrules:\n  - MATCH,ss\n");
  Socks5UdpClient client(fixture.proxyPort());
  ASSERT_TRUE(client.associated());
  expectEcho(client, echo, "ping");
  expectEcho(client, echo, std::string(1400, 's'));
  EXPECT_EQ(echo.received(), 2);
  const auto listed = waitForAssociation(fixture);
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["chain"], nlohmann::json::array({"ss"}));
}

INSTANTIATE_TEST_SUITE_P(Ciphers, UdpThroughShadowsocks,
                         ::testing::Values("aes-128-gcm", "aes-256-gcm",
                                           "chacha20-ietf-poly1305"),
                         cipherTestName);

// ---------------------------------------------------------------- trojan

TEST(UdpThroughTrojan, EchoesThroughTheTrojanServer) {
  auto& fixture = EngineFixture::get();
  UdpEcho echo;
  TestPki pki;
  ASSERT_TRUE(pki.ok());
  // No fallback server is started; the free port only fills the config, since an authenticated
  // client never reaches the fallback.
  const auto trojan = startTrojan(pki, freePort());
  ASSERT_TRUE(trojan->ready()) << trojan->log();
  route(fixture, "proxies:\n  - {name: tj, type: trojan, server: 127.0.0.1, port: " +
                     std::to_string(trojan->port()) + ", password: " + kPassword +
                     ", sni: " + kServerName + ", ca: " + pki.file("ca.pem") +
                     "}\nrules:\n  - MATCH,tj\n");
  Socks5UdpClient client(fixture.proxyPort());
  ASSERT_TRUE(client.associated());
  expectEcho(client, echo, "ping");
  expectEcho(client, echo, std::string(1400, 't'));
  // Two datagrams sent means exactly two received: none were lost or duplicated through the
  // server.
  EXPECT_EQ(echo.received(), 2);
  const auto listed = waitForAssociation(fixture);
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["chain"], nlohmann::json::array({"tj"}));
}

}  // namespace
}  // namespace orvan::test
