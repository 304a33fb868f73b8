// The header of a datagram between a SOCKS5 client and its UDP relay (RFC 1928, section 7):
//
//   +-----+------+------+----------+----------+----------+
//   | RSV | FRAG | ATYP | DST.ADDR | DST.PORT |   DATA   |
//   +-----+------+------+----------+----------+----------+
//   |  2  |  1   |  1   | variable |    2     | variable |
//
// RSV is 0x0000. FRAG is 0 for a whole datagram; the relay does not reassemble fragments
// (the RFC lets it drop them), so any other value is dropped. Towards the client the
// address is where the reply came from. One datagram is always parsed whole: there is no
// "need more".
#pragma once

#include "relay/target.h"

#include <cstdint>
#include <span>
#include <string>

namespace orvan::engine::socks5 {

struct UdpDatagram {
  enum class Status { Ok, Malformed, Fragment };
  Status status = Status::Malformed;
  Target target;
  std::span<const std::uint8_t> payload;  // within the parsed bytes
};

UdpDatagram parseUdpDatagram(std::span<const std::uint8_t> bytes);

// The header for a reply from `source` (an address literal or a name); empty when the
// name cannot be encoded. The payload follows it.
std::string encodeUdpHeader(const Target& source);

}  // namespace orvan::engine::socks5
