// The bytes that open a trojan tunnel, checked against a hash computed outside the engine
// (`printf password | openssl dgst -sha224`), and how they travel: in the same TLS record
// as the client's first bytes, over a session the next tunnel resumes until the controller
// is told to forget it.
#include "protocol/trojan_request.h"
#include "controller/routes.h"
#include "outbound/tls_stream.h"
#include "outbound/trojan_upstream.h"
#include "relay/first_write_stream.h"
#include "runtime/engine.h"
#include "unit/tls_far_side.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace orvan::engine {
namespace {

const std::string kPasswordHash = "d63dc919e201d7bc4c825630d2cf25fdc93d4b2f0d46706d29038d01";

TEST(TrojanRequest, PasswordHashIsLowercaseHexOfSha224) {
  EXPECT_EQ(trojan::passwordHash("password"), kPasswordHash);
  // The empty password still hashes; it is not skipped.
  EXPECT_EQ(trojan::passwordHash(""), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
}

TEST(TrojanRequest, NamesTheTargetInSocks5FormBetweenLineEnds) {
  const std::string head = kPasswordHash + "\r\n\x01";
  struct Case {
    const char* what;
    // The host as plain text: g++ 12 at -O3 takes a string nested in an array of cases for
    // uninitialised when it destroys it.
    const char* host;
    std::uint16_t port;
    std::string address;  // ATYP, address, port
  } cases[] = {
      {"IPv4", "127.0.0.1", 8080, std::string("\x01\x7f\x00\x00\x01\x1f\x90", 7)},
      {"IPv6", "2001:db8::1", 443,
       std::string("\x04\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x01\xbb",
                   19)},
      {"domain", "example.com", 80,
       std::string("\x03\x0b"
                   "example.com\x00\x50",
                   15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(trojan::encodeRequest(trojan::passwordHash("password"), Target{c.host, c.port}),
              head + c.address + "\r\n");
  }
}

TEST(TrojanRequest, RefusesANameTooLongForTheAddressField) {
  EXPECT_EQ(trojan::encodeRequest(kPasswordHash, Target{std::string(256, 'a'), 80}), "");
  EXPECT_NE(trojan::encodeRequest(kPasswordHash, Target{std::string(255, 'a'), 80}), "");
}

// The server's reading: every prefix of a request needs more, the request ends at its final
// CRLF (the tunnel's bytes after it are not part of it), and a byte out of place anywhere
// makes it malformed rather than a request for something else.
TEST(TrojanRequest, ServerReadsWholeRequestsAndRefusesMalformedOnes) {
  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  const std::string request = trojan::encodeRequest(kPasswordHash, Target{"example.com", 443});
  for (std::size_t cut = 0; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(trojan::parseRequest(bytes(request.substr(0, cut))).status,
              socks5::ParseStatus::NeedMore);
  }
  const auto whole = trojan::parseRequest(bytes(request + "GET / HTTP/1.1\r\n"));
  ASSERT_EQ(whole.status, socks5::ParseStatus::Complete);
  EXPECT_EQ(whole.consumed, request.size());
  EXPECT_EQ(whole.passwordHash, kPasswordHash);
  EXPECT_EQ(whole.command, trojan::kCommandConnect);
  EXPECT_EQ(whole.target.host, "example.com");
  EXPECT_EQ(whole.target.port, 443);

  const auto changed = [&request](std::size_t at, std::string with) {
    std::string copy = request;
    copy.replace(at, with.size(), with);
    return copy;
  };
  const std::size_t address = kPasswordHash.size() + 3;  // the address type
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"hash in capitals", changed(0, "D6")},
      {"hash too short", kPasswordHash.substr(1) + request.substr(kPasswordHash.size())},
      {"no line end after the hash", changed(kPasswordHash.size(), "\n\r")},
      {"unknown address type", changed(address, "\x05")},
      {"empty name", changed(address, std::string("\x03\x00", 2))},
      {"name no host can have", changed(address + 2, "ex\x89")},
      {"same, under another command", changed(address - 1,
                                              "\x21\x03\x0b"
                                              "ex\x89")},
      {"no line end after the port", changed(request.size() - 2, "\r\r")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(trojan::parseRequest(bytes(c.bytes)).status, socks5::ParseStatus::Malformed);
  }
}

// ---------------------------------------------------------------- over TLS

namespace asio = boost::asio;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The server side of the tests' tunnels runs on Asio's own TLS stream.
using TlsSocket = asio::ssl::stream<asio::ip::tcp::socket>;

// What the server side saw of each tunnel: its first record's plaintext.
struct Seen {
  std::vector<std::string> firstRecords;
};

asio::awaitable<void> serveTunnels(asio::ip::tcp::acceptor& acceptor, asio::ssl::context& tls,
                                   int count, Seen& seen) {
  for (int i = 0; i < count; ++i) {
    auto [acceptError, socket] = co_await acceptor.async_accept(kNoThrow);
    if (acceptError) co_return;
    TlsSocket stream(std::move(socket), tls);
    auto [handshakeError] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
    if (handshakeError) co_return;
    // One read is one record.
    std::string record(65536, '\0');
    auto [readError, n] = co_await stream.async_read_some(asio::buffer(record), kNoThrow);
    if (readError) co_return;
    record.resize(n);
    seen.firstRecords.push_back(record);
    const std::string pong = "pong";
    co_await asio::async_write(stream, asio::buffer(pong), kNoThrow);
  }
}

struct Tunnel {
  bool resumed = false;
  std::string reply;
  boost::system::error_code error;
};

asio::awaitable<void> openTunnels(Outbound& upstream, int count, std::vector<Tunnel>& out) {
  for (int i = 0; i < count; ++i) {
    Tunnel& tunnel = out.emplace_back();
    const Target target{"example.com", 80};
    const DialOptions options;
    auto stream = co_await upstream.open(target, options, tunnel.error);
    if (!stream) co_return;
    tunnel.resumed =
        dynamic_cast<TlsStream&>(dynamic_cast<FirstWriteStream&>(*stream).inner()).resumed();
    const std::string ping = "ping";
    co_await stream->writeAll(asio::buffer(ping), tunnel.error);
    std::string reply(16, '\0');
    co_await stream->waitReadable(tunnel.error);
    if (!tunnel.error) {
      const std::size_t n = co_await stream->readSome(asio::buffer(reply), tunnel.error);
      tunnel.reply = reply.substr(0, n);
    }
    stream->close();
  }
}

TEST(TrojanOverTls, RequestSharesTheFirstRecordAndLaterTunnelsResumeTheSession) {
  TrojanServerSide server;
  ASSERT_TRUE(server.pki.ok());

  constexpr int kTunnels = 3;
  Seen seen;
  std::vector<Tunnel> tunnels;
  TrojanUpstream upstream(TrojanProxySettings{"127.0.0.1",
                                              server.acceptor.local_endpoint().port(),
                                              "password",
                                              "trojan.orvan.test",
                                              server.pki.file("ca.pem"),
                                              {}});
  asio::co_spawn(server.io, serveTunnels(server.acceptor, server.serverTls, kTunnels, seen),
                 asio::detached);
  asio::co_spawn(server.io, openTunnels(upstream, kTunnels, tunnels), asio::detached);
  server.io.run_for(std::chrono::seconds(20));

  ASSERT_EQ(tunnels.size(), static_cast<std::size_t>(kTunnels));
  const std::string request = trojan::encodeRequest(kPasswordHash, Target{"example.com", 80});
  for (int i = 0; i < kTunnels; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(tunnels[i].error) << tunnels[i].error.message();
    EXPECT_EQ(tunnels[i].reply, "pong");
    // Only the first tunnel pays for a full handshake.
    EXPECT_EQ(tunnels[i].resumed, i > 0);
    ASSERT_GT(seen.firstRecords.size(), static_cast<std::size_t>(i));
    EXPECT_EQ(seen.firstRecords[i], request + "ping");
  }
}

// After a change of network the client has the controller forget what the engine kept of
// its upstream servers: the next tunnel makes a full handshake, and the one after resumes
// the new session.
TEST(TrojanOverTls, ForgottenCachesMakeTheNextTunnelHandshakeInFull) {
  TrojanServerSide server;
  ASSERT_TRUE(server.pki.ok());

  Engine engine;
  const std::string config =
      "proxies:\n"
      "  - {name: node, type: trojan, server: 127.0.0.1, port: " +
      std::to_string(server.acceptor.local_endpoint().port()) +
      ", password: password, sni: trojan.orvan.test, ca: \"" + server.pki.file("ca.pem") +
      "\"}\nrules:\n  - MATCH,node\n";
  const ApplyResult applied = engine.applyConfigText(config, false);
  ASSERT_TRUE(applied.ok) << applied.message;
  const std::shared_ptr<Outbound> upstream = engine.active()->resolve("node").outbound;
  ASSERT_TRUE(upstream);

  Seen seen;
  std::vector<Tunnel> tunnels;
  unsigned forgetStatus = 0;
  const auto tunnelsAroundForgetting = [&]() -> asio::awaitable<void> {
    co_await openTunnels(*upstream, 2, tunnels);
    ControllerRequest forget{boost::beast::http::verb::delete_, "/caches", 11};
    forget.set(boost::beast::http::field::host, "127.0.0.1:9090");
    const std::vector<std::string> ownHosts{"127.0.0.1:9090"};
    const ControllerResponse answer = co_await handleControllerRequest(engine, forget, ownHosts);
    forgetStatus = answer.result_int();
    co_await openTunnels(*upstream, 2, tunnels);
  };
  asio::co_spawn(server.io, serveTunnels(server.acceptor, server.serverTls, 4, seen),
                 asio::detached);
  asio::co_spawn(server.io, tunnelsAroundForgetting(), asio::detached);
  server.io.run_for(std::chrono::seconds(20));

  EXPECT_EQ(forgetStatus, 204u);
  ASSERT_EQ(tunnels.size(), 4u);
  const bool expectedResumed[] = {false, true, false, true};
  for (std::size_t i = 0; i < tunnels.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(tunnels[i].error) << tunnels[i].error.message();
    EXPECT_EQ(tunnels[i].reply, "pong");
    EXPECT_EQ(tunnels[i].resumed, expectedResumed[i]);
  }
}

// A wildcard stands for one whole label; one inside a label ("t*.orvan.test") matches
// names it was never meant for and is refused (RFC 6125, 6.4.3).
TEST(TrojanOverTls, CertificateNamesMatchWholeLabelsOnly) {
  struct Case {
    const char* names;
    bool accepted;
  } cases[] = {
      {"DNS:trojan.orvan.test", true}, {"DNS:*.orvan.test", true},
      {"DNS:t*.orvan.test", false},    {"DNS:*jan.orvan.test", false},
      {"DNS:other.orvan.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    TestPki pki(c.names);
    ASSERT_TRUE(pki.ok());
    asio::io_context io;
    asio::ssl::context serverTls(asio::ssl::context::tls_server);
    serverTls.use_certificate_chain_file(pki.file("server.pem"));
    serverTls.use_private_key_file(pki.file("server.key"), asio::ssl::context::pem);
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    Seen seen;
    std::vector<Tunnel> tunnels;
    TrojanUpstream upstream(TrojanProxySettings{"127.0.0.1",
                                                acceptor.local_endpoint().port(),
                                                "password",
                                                "trojan.orvan.test",
                                                pki.file("ca.pem"),
                                                {}});
    asio::co_spawn(io, serveTunnels(acceptor, serverTls, 1, seen), asio::detached);
    asio::co_spawn(io, openTunnels(upstream, 1, tunnels), asio::detached);
    io.run_for(std::chrono::seconds(10));
    ASSERT_EQ(tunnels.size(), 1u);
    EXPECT_EQ(!tunnels[0].error, c.accepted) << tunnels[0].error.message();
  }
}

}  // namespace
}  // namespace orvan::engine
