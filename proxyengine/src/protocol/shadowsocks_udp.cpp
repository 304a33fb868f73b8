#include "protocol/shadowsocks_udp.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace orvan::engine::shadowsocks {

Bytes sealDatagram(Method method, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> payload) {
  Bytes salt(keySize(method));
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    throw std::runtime_error("shadowsocks: random salt failed");
  return sealDatagram(method, key, salt, payload);
}

Bytes sealDatagram(Method method, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> salt, std::span<const std::uint8_t> payload) {
  Bytes wire;
  wire.reserve(salt.size() + payload.size() + kTagSize);
  wire.insert(wire.end(), salt.begin(), salt.end());
  wire.insert(wire.end(), payload.begin(), payload.end());
  wire.resize(wire.size() + kTagSize);
  Aead aead(method, deriveSubkey(key, salt), true);
  aead.seal(std::span(wire).subspan(salt.size(), payload.size()),
            wire.data() + salt.size() + payload.size());
  return wire;
}

std::optional<Bytes> openDatagram(Method method, std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> wire) {
  const std::size_t saltSize = keySize(method);
  if (wire.size() < saltSize + kTagSize) return std::nullopt;
  const auto salt = wire.first(saltSize);
  Bytes plain(wire.begin() + static_cast<std::ptrdiff_t>(saltSize),
              wire.end() - static_cast<std::ptrdiff_t>(kTagSize));
  Aead aead(method, deriveSubkey(key, salt), false);
  if (!aead.open(plain, wire.data() + wire.size() - kTagSize)) return std::nullopt;
  return plain;
}

}  // namespace orvan::engine::shadowsocks
