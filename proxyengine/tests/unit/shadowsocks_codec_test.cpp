// The shadowsocks AEAD framing on its own: keys match what other peers derive, sealed
// bytes match an independent implementation, chunks survive any split of the wire, and
// a damaged or oversized chunk yields an error and never its plaintext.
#include "protocol/shadowsocks_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>

namespace orvan::engine::shadowsocks {
namespace {

Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes counting(std::size_t n) {
  Bytes salt(n);
  std::iota(salt.begin(), salt.end(), std::uint8_t{0});
  return salt;
}

Bytes pattern(std::size_t n) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return data;
}

struct Opened {
  Bytes plain;
  bool error = false;
};

// Feeds `wire` in pieces of `step` bytes and collects what the opener hands out, letting
// it give its buffer back between pieces as a reader does before it waits.
Opened openAll(Method method, const Bytes& key, const Bytes& wire, std::size_t step) {
  Opener opener(method, key);
  Opened result;
  for (std::size_t at = 0; at < wire.size() && !result.error; at += step) {
    opener.feed(std::span(wire).subspan(at, std::min(step, wire.size() - at)));
    for (;;) {
      const auto status = opener.decode();
      if (status == Opener::Status::Error) result.error = true;
      if (status != Opener::Status::Ok) break;
      const auto plain = opener.pending();
      result.plain.insert(result.plain.end(), plain.begin(), plain.end());
      opener.consume(plain.size());
    }
    opener.settle();
  }
  return result;
}

// ---------------------------------------------------------------- key derivation

// Expected values computed with Python's hashlib/hmac at the time of writing:
//   key: md5 chain (d = md5(d + password)) cut to the size; `openssl md5` agrees on the
//   first block. subkey: HKDF-SHA1 (hmac module) with salt bytes 0, 1, 2, ... n-1.
TEST(ShadowsocksKeyTest, PasswordKeysMatchKnownValues) {
  struct Case {
    const char* password;
    std::size_t size;
    const char* key;
  } cases[] = {
      {"barfoo!", 16, "b3adc47839e047eb228870526dc8fc30"},
      {"barfoo!", 32, "b3adc47839e047eb228870526dc8fc30b347287ffca3045dcea06b3fdf090acb"},
      {"correct horse", 32, "3cb4e732631f47e6eb961f34554b7cde8ace33bdac244269f1a356b6733e4cf5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(deriveKey(c.password, c.size), fromHex(c.key));
  }
}

TEST(ShadowsocksKeyTest, SubkeysMatchKnownValues) {
  EXPECT_EQ(deriveSubkey(deriveKey("barfoo!", 16), counting(16)),
            fromHex("9cd21fb890a57fbe98653cbadd4d047c"));
  EXPECT_EQ(deriveSubkey(deriveKey("barfoo!", 32), counting(32)),
            fromHex("6e62f41174d7879ffea269ebf7805b730f62002e2b461f4dcb2a21dfb6f6423e"));
}

// ---------------------------------------------------------------- per cipher

struct CipherCase {
  const char* name;
  Method method;
  // "hello" sealed with password "barfoo!" and salt 0, 1, ... n-1, salt left off;
  // computed with Python's `cryptography` AESGCM / ChaCha20Poly1305 and the keys above.
  const char* helloWire;
};

const CipherCase kCiphers[] = {
    {"aes_128_gcm", Method::Aes128Gcm,
     "6f516de5fb51219959820fba2fbaa7060cf6e8a53f65d182c3e7fdb60757cc6de4a54367cb74a8"},
    {"aes_256_gcm", Method::Aes256Gcm,
     "fe32afeb1b6b5afee4953444c734467514fdb6f5cc0f033f510973cd30785b476c59f5b47847c9"},
    {"chacha20_ietf_poly1305", Method::Chacha20Poly1305,
     "a02a7867f0725260f542fb1ffd407f07a60c26d76ee13a692cabd05d0c89b3636c1ec8c0eab347"},
};

class ShadowsocksCipherTest : public ::testing::TestWithParam<CipherCase> {
 protected:
  Method method() const { return GetParam().method; }
  Bytes key() const { return deriveKey("barfoo!", keySize(method())); }
  Bytes sealAll(std::initializer_list<std::size_t> writes) const {
    Sealer sealer(method(), key());
    Bytes wire;
    std::size_t offset = 0;
    for (std::size_t n : writes) {
      const Bytes data = pattern(offset + n);
      sealer.seal(std::span(data).subspan(offset), wire);
      offset += n;
    }
    return wire;
  }
};

TEST_P(ShadowsocksCipherTest, SealsLikeAnIndependentImplementation) {
  const Bytes salt = counting(keySize(method()));
  Sealer sealer(method(), key(), salt);
  const std::string hello = "hello";
  Bytes wire;
  sealer.seal(std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()), wire);
  Bytes expected = salt;
  const Bytes body = fromHex(GetParam().helloWire);
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(wire, expected);
}

TEST_P(ShadowsocksCipherTest, RoundTripsAcrossChunkBoundaries) {
  const std::size_t salt = keySize(method());
  constexpr std::size_t kOverhead = kLengthSize + 2 * kTagSize;
  struct Case {
    std::size_t size;
    std::size_t chunks;
  } cases[] = {{0, 0}, {1, 1}, {kMaxPayload, 1}, {kMaxPayload + 1, 2}, {3 * kMaxPayload + 5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes wire = sealAll({c.size});
    EXPECT_EQ(wire.size(), salt + c.chunks * kOverhead + c.size);
    for (std::size_t step : {wire.size() + 1, std::size_t{1}, std::size_t{1000}}) {
      SCOPED_TRACE(step);
      const Opened opened = openAll(method(), key(), wire, step);
      EXPECT_FALSE(opened.error);
      EXPECT_EQ(opened.plain, pattern(c.size));
    }
  }
}

TEST_P(ShadowsocksCipherTest, SeveralWritesContinueOneStream) {
  const Bytes wire = sealAll({5, 0, kMaxPayload + 7, 1});
  const Opened opened = openAll(method(), key(), wire, 777);
  EXPECT_FALSE(opened.error);
  EXPECT_EQ(opened.plain, pattern(5 + kMaxPayload + 7 + 1));
}

// An idle tunnel gives its cipher context back: the next write keys a new one and carries
// on with the nonces where they were, so the wire is the same as without the pause.
TEST_P(ShadowsocksCipherTest, AContextGivenBackBetweenWritesContinuesTheSameStream) {
  const Bytes salt = counting(keySize(method()));
  Sealer steady(method(), key(), salt);
  Sealer resting(method(), key(), salt);
  Bytes steadyWire;
  Bytes restingWire;
  std::size_t offset = 0;
  for (std::size_t n : {std::size_t{5}, kMaxPayload + 7, std::size_t{1}}) {
    const Bytes data = pattern(offset + n);
    steady.seal(std::span(data).subspan(offset), steadyWire);
    resting.rest();
    resting.seal(std::span(data).subspan(offset), restingWire);
    offset += n;
  }
  EXPECT_EQ(restingWire, steadyWire);
  const Opened opened = openAll(method(), key(), restingWire, 999);
  EXPECT_FALSE(opened.error);
  EXPECT_EQ(opened.plain, pattern(offset));
}

// A flipped bit anywhere in a chunk fails it, and nothing of it (or after it) comes out;
// chunks before it are delivered.
TEST_P(ShadowsocksCipherTest, DamagedChunksYieldErrorsAndNoPlaintext) {
  const std::size_t salt = keySize(method());
  const std::size_t first = 100;
  const Bytes wire = sealAll({first, 50});
  struct Case {
    const char* what;
    std::size_t offset;
    std::size_t delivered;
  } cases[] = {
      {"salt", 0, 0},
      {"sealed length", salt, 0},
      {"length tag", salt + kLengthSize, 0},
      {"payload", salt + kLengthSize + kTagSize + 3, 0},
      {"payload tag", salt + kLengthSize + kTagSize + first + 1, 0},
      {"second chunk's payload tag", wire.size() - 1, first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = wire;
    damaged[c.offset] ^= 0x10;
    for (std::size_t step : {wire.size(), std::size_t{1}}) {
      const Opened opened = openAll(method(), key(), damaged, step);
      EXPECT_TRUE(opened.error);
      const Bytes sent = pattern(first);
      EXPECT_EQ(opened.plain, Bytes(sent.begin(), sent.begin() + static_cast<long>(c.delivered)));
    }
  }
}

TEST_P(ShadowsocksCipherTest, WrongPasswordIsAnError) {
  const Bytes wire = sealAll({20});
  const Opened opened = openAll(method(), deriveKey("guess", keySize(method())), wire, 1);
  EXPECT_TRUE(opened.error);
  EXPECT_TRUE(opened.plain.empty());
}

// A correctly sealed length above the limit is refused before any payload is awaited.
TEST_P(ShadowsocksCipherTest, OversizedLengthIsAnError) {
  const Bytes salt = counting(keySize(method()));
  Aead aead(method(), deriveSubkey(key(), salt), true);
  Bytes wire = salt;
  std::array<std::uint8_t, kLengthSize + kTagSize> length{0x40, 0x00};
  aead.seal(std::span(length.data(), kLengthSize), length.data() + kLengthSize);
  wire.insert(wire.end(), length.begin(), length.end());
  const Opened opened = openAll(method(), key(), wire, 1);
  EXPECT_TRUE(opened.error);
  EXPECT_TRUE(opened.plain.empty());
}

// Between reads the opener keeps no more than the unopened bytes of an unfinished chunk,
// and nothing at all once everything was handed out: an idle tunnel holds no buffer.
TEST_P(ShadowsocksCipherTest, HoldsOnlyUnopenedBytesBetweenReads) {
  const std::size_t salt = keySize(method());
  const Bytes wire = sealAll({5000});
  struct Case {
    const char* what;
    std::size_t fed;
    std::size_t held;  // after the chunks that are complete were opened and handed out
  } cases[] = {
      {"nothing yet", 0, 0},
      {"part of the salt", salt - 3, salt - 3},
      {"the salt and part of the length", salt + 5, 5},
      {"the length and part of the payload", salt + 18 + 100, 100},
      {"everything", wire.size(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opener opener(method(), key());
    opener.feed(std::span(wire).first(c.fed));
    while (opener.decode() == Opener::Status::Ok) opener.consume(opener.pending().size());
    opener.settle();
    EXPECT_EQ(opener.capacity(), c.held);
  }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ShadowsocksCipherTest, ::testing::ValuesIn(kCiphers),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ShadowsocksMethodTest, KnowsTheAeadCipherNames) {
  EXPECT_EQ(methodNamed("aes-128-gcm"), Method::Aes128Gcm);
  EXPECT_EQ(methodNamed("aes-256-gcm"), Method::Aes256Gcm);
  EXPECT_EQ(methodNamed("chacha20-ietf-poly1305"), Method::Chacha20Poly1305);
  EXPECT_EQ(methodNamed("chacha20-ietf"), std::nullopt);
  EXPECT_EQ(keySize(Method::Aes128Gcm), 16u);
  EXPECT_EQ(keySize(Method::Chacha20Poly1305), 32u);
}

}  // namespace
}  // namespace orvan::engine::shadowsocks
