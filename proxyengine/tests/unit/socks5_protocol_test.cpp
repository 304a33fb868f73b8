// SOCKS5 messages as they arrive over the network: whole, cut short, or wrong.
#include "protocol/socks5.h"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

namespace orvan::engine {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using socks5::ParseStatus;

TEST(Socks5Greeting, ParsesWholeCutAndWrongGreetings) {
  struct Case {
    const char* what;
    std::string bytes;
    ParseStatus status;
    std::size_t consumed;
    bool noAuth;
  } cases[] = {
      {"no-auth only", std::string("\x05\x01\x00", 3), ParseStatus::Complete, 3, true},
      {"password only", std::string("\x05\x01\x02", 3), ParseStatus::Complete, 3, false},
      {"both, no-auth last", std::string("\x05\x02\x02\x00", 4), ParseStatus::Complete, 4, true},
      {"trailing request bytes", std::string("\x05\x01\x00\x05", 4), ParseStatus::Complete, 3,
       true},
      {"cut after count", std::string("\x05\x02\x00", 3), ParseStatus::NeedMore, 0, false},
      {"one byte", std::string("\x05", 1), ParseStatus::NeedMore, 0, false},
      {"version 4", std::string("\x04\x01\x00", 3), ParseStatus::Malformed, 0, false},
      {"zero methods", std::string("\x05\x00", 2), ParseStatus::Malformed, 0, false},
  };
  for (const auto& c : cases) {
    auto greeting = socks5::parseGreeting(bytesOf(c.bytes));
    EXPECT_EQ(greeting.status, c.status) << c.what;
    EXPECT_EQ(greeting.consumed, c.consumed) << c.what;
    EXPECT_EQ(greeting.offersNoAuth, c.noAuth) << c.what;
  }
}

TEST(Socks5Request, ReadsEveryAddressTypeAndRefusesWhatItDoesNotServe) {
  struct Case {
    const char* what;
    std::string bytes;
    ParseStatus status;
    std::optional<socks5::Reply> refusal;
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {"IPv4", std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90", 10), ParseStatus::Complete,
       std::nullopt, "127.0.0.1", 8080},
      {"domain",
       std::string("\x05\x01\x00\x03\x0b"
                   "example.com\x01\xbb",
                   18),
       ParseStatus::Complete, std::nullopt, "example.com", 443},
      {"IPv6",
       std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + "\x01" +
           std::string("\x00\x50", 2),
       ParseStatus::Complete, std::nullopt, "::1", 80},
      {"domain cut short",
       std::string("\x05\x01\x00\x03\x0b"
                   "example",
                   12),
       ParseStatus::NeedMore, std::nullopt, "", 0},
      {"port missing", std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8), ParseStatus::NeedMore,
       std::nullopt, "", 0},
      {"BIND", std::string("\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 10), ParseStatus::Complete,
       socks5::Reply::CommandNotSupported, "127.0.0.1", 80},
      {"UDP ASSOCIATE", std::string("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10),
       ParseStatus::Complete, std::nullopt, "0.0.0.0", 0},
      {"unknown command 4", std::string("\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00", 10),
       ParseStatus::Complete, socks5::Reply::CommandNotSupported, "0.0.0.0", 0},
      {"unknown address type", std::string("\x05\x01\x00\x07\x01\x02", 6), ParseStatus::Complete,
       socks5::Reply::AddressTypeNotSupported, "", 0},
      {"empty domain", std::string("\x05\x01\x00\x03\x00\x00\x50", 7), ParseStatus::Malformed,
       std::nullopt, "", 0},
      {"NUL inside domain",
       std::string("\x05\x01\x00\x03\x03"
                   "a\0b"
                   "\x00\x50",
                   10),
       ParseStatus::Malformed, std::nullopt, "", 0},
      // Names go on into CONNECT lines and JSON: no injected lines, nothing that is not text.
      {"CR/LF inside domain",
       std::string("\x05\x01\x00\x03\x15"
                   "a.test\r\nX-Injected: 1"
                   "\x00\x50",
                   28),
       ParseStatus::Complete, socks5::Reply::HostUnreachable, "", 0},
      {"domain not UTF-8",
       std::string("\x05\x01\x00\x03\x07"
                   "\xff\xfe.test"
                   "\x00\x50",
                   14),
       ParseStatus::Complete, socks5::Reply::HostUnreachable, "", 0},
      {"space inside domain",
       std::string("\x05\x01\x00\x03\x03"
                   "a b"
                   "\x00\x50",
                   10),
       ParseStatus::Complete, socks5::Reply::HostUnreachable, "", 0},
      {"reserved byte set", std::string("\x05\x01\x01\x01\x7f\x00\x00\x01\x00\x50", 10),
       ParseStatus::Malformed, std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    auto request = socks5::parseRequest(bytesOf(c.bytes));
    EXPECT_EQ(request.status, c.status) << c.what;
    EXPECT_EQ(request.refusal, c.refusal) << c.what;
    if (c.status == ParseStatus::Complete && !c.host.empty()) {
      EXPECT_EQ(request.target.host, c.host) << c.what;
      EXPECT_EQ(request.target.port, c.port) << c.what;
      EXPECT_LE(request.consumed, c.bytes.size()) << c.what;
    }
  }
}

TEST(Socks5Address, EncodesWhatTheRequestParserReadsBack) {
  for (const Target& target :
       {Target{"10.1.2.3", 22}, Target{"2001:db8::7", 443}, Target{"name.example", 65535}}) {
    const std::string request = std::string("\x05\x01\x00", 3) + socks5::encodeAddress(target);
    auto parsed = socks5::parseRequest(bytesOf(request));
    ASSERT_EQ(parsed.status, ParseStatus::Complete) << target.host;
    EXPECT_EQ(parsed.target.host, target.host);
    EXPECT_EQ(parsed.target.port, target.port);
    EXPECT_EQ(parsed.consumed, request.size());
  }
  EXPECT_TRUE(socks5::encodeAddress(Target{std::string(256, 'a'), 80}).empty());
}

TEST(Socks5ServerReply, NeedsTheWholeVariableLengthReply) {
  const std::string v4("\x05\x00\x00\x01\x01\x02\x03\x04\x00\x50", 10);
  EXPECT_EQ(socks5::parseServerReply(bytesOf(v4.substr(0, 9))).status, ParseStatus::NeedMore);
  auto whole = socks5::parseServerReply(bytesOf(v4));
  EXPECT_EQ(whole.status, ParseStatus::Complete);
  EXPECT_EQ(whole.consumed, 10u);
  EXPECT_EQ(whole.reply, socks5::Reply::Succeeded);
  const std::string refused("\x05\x05\x00\x03\x01x\x00\x50", 8);
  EXPECT_EQ(socks5::parseServerReply(bytesOf(refused)).reply, socks5::Reply::ConnectionRefused);
}

TEST(Socks5Reply, DescribesConnectFailures) {
  namespace error = boost::asio::error;
  EXPECT_EQ(socks5::replyFor(error::connection_refused), socks5::Reply::ConnectionRefused);
  EXPECT_EQ(socks5::replyFor(error::timed_out), socks5::Reply::TtlExpired);
  EXPECT_EQ(socks5::replyFor(error::host_not_found), socks5::Reply::HostUnreachable);
  EXPECT_EQ(socks5::replyFor(error::network_unreachable), socks5::Reply::NetworkUnreachable);
}

}  // namespace
}  // namespace orvan::engine
