// The request that opens a trojan tunnel inside TLS:
//
//   +-----------------------+------+-----+------+----------+----------+------+
//   | hex(SHA-224(password)) | CRLF | CMD | ATYP | DST.ADDR | DST.PORT | CRLF |
//   +-----------------------+------+-----+------+----------+----------+------+
//   |          56           |  2   |  1  |  1   | variable |    2     |  2   |
//
// CMD is 0x01 (CONNECT) or 0x03 (UDP ASSOCIATE, whose packets are in trojan_udp.h); ATYP, DST.ADDR and DST.PORT are those of a SOCKS5 request. The
// tunnel's bytes follow the final CRLF at once, in the same record where they can.
#pragma once

#include "protocol/socks5.h"
#include "relay/target.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvan::engine::trojan {

inline constexpr std::uint8_t kCommandConnect = 0x01;
inline constexpr std::uint8_t kCommandUdpAssociate = 0x03;
inline constexpr std::size_t kPasswordHashSize = 56;

// The 56 lowercase hex digits of SHA-224(password).
std::string passwordHash(std::string_view password);

// The request for `command` (CONNECT by default) to `target`. Empty when the target cannot
// be encoded (a name longer than 255 bytes).
std::string encodeRequest(std::string_view passwordHash, const Target& target,
                          std::uint8_t command = kCommandConnect);

// The server's reading of a request: whatever bytes have arrived, complete, malformed or
// needing more. The password hash is returned as sent, for the server to look up.
struct Request {
  socks5::ParseStatus status = socks5::ParseStatus::NeedMore;
  std::size_t consumed = 0;
  std::string passwordHash;
  std::uint8_t command = 0;
  Target target;
};
Request parseRequest(std::span<const std::uint8_t> bytes);

}  // namespace orvan::engine::trojan
