// Arbitrary bytes as a shadowsocks server's wire, fed in pieces whose sizes come from the
// input too, with the opener's buffer given back between pieces as a reader does before
// it waits: nothing it hands out may exceed a chunk, and once it reports an error it
// never hands out anything again.
#include "protocol/shadowsocks_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace orvan::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr shadowsocks::Method kMethods[] = {shadowsocks::Method::Aes128Gcm,
                                              shadowsocks::Method::Aes256Gcm,
                                              shadowsocks::Method::Chacha20Poly1305};
  const auto method = kMethods[data[0] % 3];
  // Piece sizes from 1 to 256 bytes, cycling through the input's second byte.
  const std::size_t step = std::size_t{data[1]} + 1;
  std::span<const std::uint8_t> wire(data + 2, size - 2);
  static const auto key128 = shadowsocks::deriveKey("fuzz", 16);
  static const auto key256 = shadowsocks::deriveKey("fuzz", 32);
  shadowsocks::Opener opener(method, shadowsocks::keySize(method) == 16 ? key128 : key256);
  bool failed = false;
  while (!wire.empty()) {
    const std::size_t n = std::min(step, wire.size());
    opener.feed(wire.first(n));
    wire = wire.subspan(n);
    for (;;) {
      const auto status = opener.decode();
      if (status == shadowsocks::Opener::Status::Error) failed = true;
      if (status != shadowsocks::Opener::Status::Ok) break;
      if (failed) std::abort();
      const auto plain = opener.pending();
      if (plain.size() > shadowsocks::kMaxPayload) std::abort();
      opener.consume(plain.size());
    }
    if (failed && !opener.pending().empty()) std::abort();
    opener.settle();
    if (opener.capacity() > shadowsocks::kMaxChunkWire + 32) std::abort();
  }
  return 0;
}
