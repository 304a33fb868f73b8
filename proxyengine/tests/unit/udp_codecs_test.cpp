// The datagram codecs on byte strings: the SOCKS5 UDP request header, trojan's UDP
// packets and shadowsocks' sealed datagrams. Every address form is read, and every cut or
// damaged header is refused rather than read past its end.
#include "protocol/shadowsocks_udp.h"
#include "protocol/socks5.h"
#include "protocol/socks5_udp.h"
#include "protocol/trojan_request.h"
#include "protocol/trojan_udp.h"

#include <gtest/gtest.h>

#include <string>

namespace orvan::engine {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const std::string kIpv4 = std::string("\x01\x7f\x00\x00\x01\x13\x88", 7);  // 127.0.0.1:5000
const std::string kIpv6 = std::string("\x04", 1) + std::string(15, '\0') + "\x01" +
                          std::string("\x00\x35", 2);  // [::1]:53
const std::string kName = std::string("\x03\x0b", 2) + "example.com" +
                          std::string("\x01\xbb", 2);  // example.com:443

TEST(Socks5UdpDatagram, ReadsEveryAddressFormAndDropsWhatIsNotAWholeDatagram) {
  using Status = socks5::UdpDatagram::Status;
  const std::string rsv = std::string("\x00\x00\x00", 3);
  struct Case {
    const char* what;
    std::string bytes;
    Status status;
    std::string host;
    std::uint16_t port;
    std::string payload;
  } cases[] = {
      {"IPv4", rsv + kIpv4 + "ping", Status::Ok, "127.0.0.1", 5000, "ping"},
      {"IPv6", rsv + kIpv6 + "q", Status::Ok, "::1", 53, "q"},
      {"domain", rsv + kName + "hello", Status::Ok, "example.com", 443, "hello"},
      {"empty payload", rsv + kIpv4, Status::Ok, "127.0.0.1", 5000, ""},
      {"fragment 1", std::string("\x00\x00\x01", 3) + kIpv4 + "x", Status::Fragment, "", 0, ""},
      {"fragment 0x81 (last of a series)", std::string("\x00\x00\x81", 3) + kIpv4 + "x",
       Status::Fragment, "", 0, ""},
      {"reserved bytes set", std::string("\x00\x01\x00", 3) + kIpv4, Status::Malformed, "", 0,
       ""},
      {"header only", rsv, Status::Malformed, "", 0, ""},
      {"two bytes", std::string("\x00\x00", 2), Status::Malformed, "", 0, ""},
      {"nothing", "", Status::Malformed, "", 0, ""},
      {"IPv4 cut short", rsv + kIpv4.substr(0, 5), Status::Malformed, "", 0, ""},
      {"IPv6 without port", rsv + kIpv6.substr(0, 17), Status::Malformed, "", 0, ""},
      {"name cut short", rsv + kName.substr(0, 8), Status::Malformed, "", 0, ""},
      {"unknown address type", rsv + std::string("\x05\x01\x02\x03\x04\x00\x50", 7),
       Status::Malformed, "", 0, ""},
      {"empty name", rsv + std::string("\x03\x00\x00\x50", 4), Status::Malformed, "", 0, ""},
      {"name with CRLF", rsv + std::string("\x03\x04", 2) + "a\r\nb" + std::string("\x00\x50", 2),
       Status::Malformed, "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto datagram = socks5::parseUdpDatagram(bytesOf(c.bytes));
    EXPECT_EQ(datagram.status, c.status) << c.what;
    if (datagram.status != Status::Ok) continue;
    EXPECT_EQ(datagram.target.host, c.host) << c.what;
    EXPECT_EQ(datagram.target.port, c.port) << c.what;
    EXPECT_EQ(textOf(datagram.payload), c.payload) << c.what;
  }
}

TEST(Socks5UdpDatagram, ReplyHeaderReadsBackAsTheSource) {
  for (const Target& source : {Target{"10.1.2.3", 53}, Target{"2001:db8::7", 443},
                               Target{"example.org", 8080}}) {
    const std::string datagram = socks5::encodeUdpHeader(source) + "answer";
    const auto parsed = socks5::parseUdpDatagram(bytesOf(datagram));
    ASSERT_EQ(parsed.status, socks5::UdpDatagram::Status::Ok) << source.host;
    EXPECT_EQ(parsed.target.host, source.host);
    EXPECT_EQ(parsed.target.port, source.port);
    EXPECT_EQ(textOf(parsed.payload), "answer");
  }
  EXPECT_TRUE(socks5::encodeUdpHeader(Target{std::string(256, 'a'), 1}).empty());
}

TEST(Socks5Request, UdpAssociateIsServedAndItsReplyNamesTheRelay) {
  const auto request =
      socks5::parseRequest(bytesOf(std::string("\x05\x03\x00", 3) + kIpv4));
  ASSERT_EQ(request.status, socks5::ParseStatus::Complete);
  EXPECT_FALSE(request.refusal);
  EXPECT_EQ(request.command, socks5::kCommandUdpAssociate);
  EXPECT_EQ(request.target.port, 5000);
  EXPECT_EQ(socks5::encodeReply(socks5::Reply::Succeeded, Target{"127.0.0.1", 5000}),
            std::string("\x05\x00\x00", 3) + kIpv4);
}

TEST(TrojanUdpPacket, ReadsPacketsOneAfterAnotherAndWaitsForCutOnes) {
  using socks5::ParseStatus;
  const std::string crlf = "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    ParseStatus status;
    std::size_t consumed;
    std::string host;
    std::uint16_t port;
    std::string payload;
  } cases[] = {
      {"IPv4", kIpv4 + std::string("\x00\x04", 2) + crlf + "ping", ParseStatus::Complete, 15,
       "127.0.0.1", 5000, "ping"},
      {"IPv6", kIpv6 + std::string("\x00\x01", 2) + crlf + "q", ParseStatus::Complete, 24, "::1",
       53, "q"},
      {"domain, another packet behind",
       kName + std::string("\x00\x02", 2) + crlf + "hi" + kIpv4, ParseStatus::Complete, 21,
       "example.com", 443, "hi"},
      {"empty payload", kIpv4 + std::string("\x00\x00", 2) + crlf, ParseStatus::Complete, 11,
       "127.0.0.1", 5000, ""},
      {"payload cut short", kIpv4 + std::string("\x00\x05", 2) + crlf + "pin",
       ParseStatus::NeedMore, 0, "", 0, ""},
      {"CRLF missing yet", kIpv4 + std::string("\x00\x05", 2), ParseStatus::NeedMore, 0, "", 0,
       ""},
      {"address cut short", kName.substr(0, 6), ParseStatus::NeedMore, 0, "", 0, ""},
      {"nothing", "", ParseStatus::NeedMore, 0, "", 0, ""},
      {"LF CR instead of CRLF", kIpv4 + std::string("\x00\x01", 2) + "\n\rx",
       ParseStatus::Malformed, 0, "", 0, ""},
      {"unknown address type", std::string("\x02\x00\x00", 3), ParseStatus::Malformed, 0, "", 0,
       ""},
      {"empty name", std::string("\x03\x00\x00\x35\x00\x00\r\n", 8), ParseStatus::Malformed, 0,
       "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto packet = trojan::parseUdpPacket(bytesOf(c.bytes));
    EXPECT_EQ(packet.status, c.status) << c.what;
    EXPECT_EQ(packet.consumed, c.consumed) << c.what;
    if (packet.status != ParseStatus::Complete) continue;
    EXPECT_EQ(packet.target.host, c.host) << c.what;
    EXPECT_EQ(packet.target.port, c.port) << c.what;
    EXPECT_EQ(textOf(packet.payload), c.payload) << c.what;
  }
}

TEST(TrojanUdpPacket, EncodesWhatItReadsAndRefusesWhatDoesNotFit) {
  std::string wire;
  const std::string large(70'000, 'x');
  EXPECT_TRUE(trojan::appendUdpPacket({"127.0.0.1", 5000}, bytesOf("ping"), wire));
  EXPECT_EQ(wire, kIpv4 + std::string("\x00\x04\r\nping", 8));
  EXPECT_FALSE(trojan::appendUdpPacket({"127.0.0.1", 1}, bytesOf(large), wire));
  EXPECT_FALSE(trojan::appendUdpPacket({std::string(256, 'a'), 1}, bytesOf("x"), wire));
  EXPECT_EQ(wire.size(), 15u);  // nothing appended by a refusal

  // The request that opens an association carries CMD 3.
  const auto request =
      trojan::encodeRequest(trojan::passwordHash("pw"), {"127.0.0.1", 5000},
                            trojan::kCommandUdpAssociate);
  EXPECT_EQ(request.substr(56), "\r\n\x03" + kIpv4 + "\r\n");
}

// "aes-128-gcm" as a test name: "aes_128_gcm".
std::string cipherTestName(const ::testing::TestParamInfo<const char*>& cipher) {
  std::string name = cipher.param;
  for (auto& c : name)
    if (c == '-') c = '_';
  return name;
}

class ShadowsocksDatagram : public ::testing::TestWithParam<const char*> {};

TEST_P(ShadowsocksDatagram, OpensWhatItSealsAndNothingDamaged) {
  const auto method = *shadowsocks::methodNamed(GetParam());
  const auto key = shadowsocks::deriveKey("barfoo!", shadowsocks::keySize(method));
  const std::string plain = kIpv4 + "datagram";
  const auto wire = shadowsocks::sealDatagram(method, key, bytesOf(plain));
  const std::size_t saltSize = shadowsocks::keySize(method);
  ASSERT_EQ(wire.size(), saltSize + plain.size() + shadowsocks::kTagSize);
  const auto opened = shadowsocks::openDatagram(method, key, wire);
  ASSERT_TRUE(opened);
  EXPECT_EQ(textOf(*opened), plain);

  // Every datagram has a salt of its own.
  const auto again = shadowsocks::sealDatagram(method, key, bytesOf(plain));
  EXPECT_NE(std::vector(wire.begin(), wire.begin() + static_cast<long>(saltSize)),
            std::vector(again.begin(), again.begin() + static_cast<long>(saltSize)));

  // Any damaged byte, salt, payload or tag, fails the tag; so does another key.
  for (std::size_t at : {std::size_t{0}, saltSize, wire.size() - 1}) {
    auto damaged = wire;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(shadowsocks::openDatagram(method, key, damaged)) << at;
  }
  const auto otherKey = shadowsocks::deriveKey("other", shadowsocks::keySize(method));
  EXPECT_FALSE(shadowsocks::openDatagram(method, otherKey, wire));
  // Shorter than a salt and a tag: nothing to open.
  EXPECT_FALSE(shadowsocks::openDatagram(
      method, key, std::span(wire).first(saltSize + shadowsocks::kTagSize - 1)));
  // An empty plaintext is a valid datagram.
  const auto empty = shadowsocks::sealDatagram(method, key, {});
  ASSERT_TRUE(shadowsocks::openDatagram(method, key, empty));
  EXPECT_TRUE(shadowsocks::openDatagram(method, key, empty)->empty());
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ShadowsocksDatagram,
                         ::testing::Values("aes-128-gcm", "aes-256-gcm",
                                           "chacha20-ietf-poly1305"),
                         cipherTestName);

}  // namespace
}  // namespace orvan::engine
