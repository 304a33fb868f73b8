// Shadowsocks AEAD over UDP: every datagram is sealed on its own, in both directions
// (n = key size, as for the stream form in shadowsocks_codec.cpp):
//
//   [salt: n random bytes][payload, sealed][tag: 16]
//
//   subkey  = HKDF-SHA1(key, salt, info "ss-subkey"), as for a stream
//   nonce   = zero: a subkey seals exactly one datagram, so no counter is needed
//   payload = [address in SOCKS5 form (type, address, port)][data]
//
// Towards the server the address is the datagram's target; from it, where the reply came
// from.
#pragma once

#include "protocol/shadowsocks_codec.h"

#include <optional>
#include <span>

namespace orvan::engine::shadowsocks {

// The wire bytes of one datagram whose plaintext is `payload`, under a fresh salt.
Bytes sealDatagram(Method method, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> payload);
// The same under a given salt, for peers that must produce known bytes.
Bytes sealDatagram(Method method, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> salt, std::span<const std::uint8_t> payload);

// The plaintext of one datagram, or none when it is too short or its tag does not match.
std::optional<Bytes> openDatagram(Method method, std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> wire);

}  // namespace orvan::engine::shadowsocks
