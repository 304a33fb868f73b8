// The packets of a trojan UDP ASSOCIATE, one after another on the TLS stream after the
// request (CMD 0x03), in both directions:
//
//   +------+----------+----------+--------+------+---------+
//   | ATYP | DST.ADDR | DST.PORT | Length | CRLF | Payload |
//   +------+----------+----------+--------+------+---------+
//   |  1   | variable |    2     |   2    |  2   | Length  |
//
// ATYP, DST.ADDR and DST.PORT are a SOCKS5 address: where the client's datagram goes, or
// where the server's came from. Length is big-endian.
#pragma once

#include "protocol/socks5.h"
#include "relay/target.h"

#include <cstdint>
#include <span>
#include <string>

namespace orvan::engine::trojan {

// The largest payload a packet can carry (its length field).
inline constexpr std::size_t kMaxUdpPayload = 0xFFFF;

// Appends the packet carrying `payload` to `target` to `out`. False, and nothing appended,
// when the target cannot be encoded or the payload is too large.
bool appendUdpPacket(const Target& target, std::span<const std::uint8_t> payload,
                     std::string& out);

struct UdpPacket {
  socks5::ParseStatus status = socks5::ParseStatus::NeedMore;
  std::size_t consumed = 0;
  Target target;
  std::span<const std::uint8_t> payload;  // within the parsed bytes
};

// The first packet of `bytes`, which may hold less than one packet or more than one.
UdpPacket parseUdpPacket(std::span<const std::uint8_t> bytes);

}  // namespace orvan::engine::trojan
