// The shadowsocks AEAD framing without any I/O: key derivation, and a sealer and an opener
// for one direction each. The wire format is described at the top of
// shadowsocks_codec.cpp.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvan::engine::shadowsocks {

enum class Method { Aes128Gcm, Aes256Gcm, Chacha20Poly1305 };

// Null for names other than aes-128-gcm, aes-256-gcm and chacha20-ietf-poly1305.
std::optional<Method> methodNamed(std::string_view name);
// Key and salt size of a method: 16 or 32 bytes.
std::size_t keySize(Method method);

inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kMaxPayload = 0x3FFF;
inline constexpr std::size_t kLengthSize = 2;
// One full chunk on the wire: sealed length, sealed payload.
inline constexpr std::size_t kMaxChunkWire = kLengthSize + kTagSize + kMaxPayload + kTagSize;

using Bytes = std::vector<std::uint8_t>;

// The master key of a password (the MD5 chain every shadowsocks peer uses).
Bytes deriveKey(std::string_view password, std::size_t size);
// The per-connection, per-direction key: HKDF-SHA1 of the master key with the salt.
Bytes deriveSubkey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt);

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// One direction's AEAD with its nonce counter. The keyed context is made when data moves
// and may be given back while the tunnel idles (rest()): it is most of what an idle
// tunnel's cipher costs, and keying it again is cheap next to a chunk's encryption.
class Aead {
 public:
  Aead(Method method, std::span<const std::uint8_t> subkey, bool encrypt);
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;
  // Encrypts `data` in place and writes the tag to `tag`.
  void seal(std::span<std::uint8_t> data, std::uint8_t* tag);
  // Decrypts `data` in place; false when the tag does not match (the contents of `data`
  // must then be discarded).
  bool open(std::span<std::uint8_t> data, const std::uint8_t* tag);
  // Gives the keyed context back; the next operation keys a new one, nonces go on.
  void rest() { ctx_.reset(); }

 private:
  EVP_CIPHER_CTX* context();
  void nextNonce();

  Method method_;
  bool encrypt_;
  std::array<std::uint8_t, 32> subkey_{};
  CipherContext ctx_;
  std::array<std::uint8_t, kNonceSize> nonce_{};
};

// Turns plaintext into the sender's wire bytes: the salt once, then chunks.
class Sealer {
 public:
  // A fresh random salt.
  Sealer(Method method, std::span<const std::uint8_t> key);
  // A given salt, for peers that must produce known bytes.
  Sealer(Method method, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt);

  // How many wire bytes seal() makes of `size` plaintext bytes (with the salt, the first
  // time), so a writer can take a buffer of just that size.
  std::size_t sealedSize(std::size_t size) const;
  // Writes the wire bytes for `data` to `out`, which holds sealedSize(data.size()) bytes;
  // large inputs become several full-size chunks. Empty input gives only a pending salt.
  void seal(std::span<const std::uint8_t> data, std::uint8_t* out);
  // The same, appended to `out`.
  void seal(std::span<const std::uint8_t> data, Bytes& out);
  // Gives the cipher context back while nothing is sent; the next seal keys a new one.
  void rest() { aead_.rest(); }

 private:
  Bytes salt_;
  bool saltSent_ = false;
  Aead aead_;
};

// Turns the peer's wire bytes back into plaintext. Bytes are read straight into space()
// and committed; decode() then opens chunks in place. A failed tag or an oversized length
// is final: nothing more is ever returned.
//
// The buffer exists only while bytes move: space() takes one with room for several
// chunks, and settle() (for a reader about to wait) gives it back when everything was
// handed out, or keeps just the bytes of an unfinished chunk.
class Opener {
 public:
  enum class Status { Ok, NeedMore, Error };

  Opener(Method method, std::span<const std::uint8_t> key);

  // Where the next wire bytes go. Only valid with no plaintext pending.
  std::span<std::uint8_t> space();
  void commit(std::size_t n);
  // Copies `wire` in through space()/commit(), for callers that hold the bytes already.
  void feed(std::span<const std::uint8_t> wire);

  // Opens the next complete chunk, if buffered: Ok makes its payload pending (it may be
  // empty), NeedMore asks for more wire bytes.
  Status decode();
  std::span<const std::uint8_t> pending() const;
  void consume(std::size_t n);
  // Wire bytes received but not yet opened (part of a chunk).
  bool midChunk() const { return wireEnd_ > wireBegin_ || haveLength_; }
  bool failed() const { return failed_; }

  // Gives the buffer back when nothing is buffered, or shrinks it to the unopened bytes;
  // plaintext still pending keeps it as it is.
  void settle();
  // Bytes of buffer held now.
  std::size_t capacity() const { return capacity_; }

 private:
  void release();

  Method method_;
  Bytes key_;
  std::optional<Aead> aead_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t wireBegin_ = 0;
  std::size_t wireEnd_ = 0;
  std::size_t plainBegin_ = 0;
  std::size_t plainEnd_ = 0;
  // Set once a chunk's length was opened (which used up its nonce) while its payload
  // has yet to arrive in full.
  bool haveLength_ = false;
  std::size_t payloadSize_ = 0;
  bool failed_ = false;
};

}  // namespace orvan::engine::shadowsocks
