// Shadowsocks AEAD wire format, per direction (n = key size: 16 for aes-128-gcm, 32 for
// aes-256-gcm and chacha20-ietf-poly1305):
//
//   [salt: n random bytes]
//   chunk*:  [length: 2 bytes big-endian, sealed][tag: 16]
//            [payload: length bytes, sealed][tag: 16]
//
//   key     = MD5(password) || MD5(prev || password) || ...   cut to n bytes
//   subkey  = HKDF-SHA1(key, salt, info "ss-subkey"), n bytes
//   nonce   = 12-byte little-endian counter from 0, advanced after every seal or open,
//             so each chunk takes two: one for its length, one for its payload
//   length <= 0x3FFF; anything larger is a protocol error.
//
// The client's first payload is the target in SOCKS5 address form (type, address, port).
#include "protocol/shadowsocks_codec.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orvan::engine::shadowsocks {

namespace {

// Room for several chunks, so one socket read can carry more than one.
constexpr std::size_t kOpenerBuffer = 4 * kMaxChunkWire;

// Fetched from the provider once for the process and never freed, like OpenSSL's own
// tables. A cipher named by its legacy getter (EVP_aes_128_gcm()) is looked up again by name
// in the provider store every time a context is keyed with it, and a tunnel keys a context
// after every wait for its peer (see Aead::rest): on a download that arrives in small
// bursts, those lookups cost more than the decryption.
const EVP_CIPHER* fetched(const char* name, const EVP_CIPHER* legacy) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  return cipher != nullptr ? cipher : legacy;
}

const EVP_CIPHER* cipherOf(Method method) {
  switch (method) {
    case Method::Aes128Gcm: {
      static const EVP_CIPHER* const cipher = fetched("AES-128-GCM", EVP_aes_128_gcm());
      return cipher;
    }
    case Method::Aes256Gcm: {
      static const EVP_CIPHER* const cipher = fetched("AES-256-GCM", EVP_aes_256_gcm());
      return cipher;
    }
    case Method::Chacha20Poly1305: {
      static const EVP_CIPHER* const cipher = fetched("ChaCha20-Poly1305", EVP_chacha20_poly1305());
      return cipher;
    }
  }
  return nullptr;
}

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

[[noreturn]] void cryptoFailure(const char* what) {
  throw std::runtime_error(std::string("shadowsocks: ") + what + " failed");
}

}  // namespace

std::optional<Method> methodNamed(std::string_view name) {
  if (name == "aes-128-gcm") return Method::Aes128Gcm;
  if (name == "aes-256-gcm") return Method::Aes256Gcm;
  if (name == "chacha20-ietf-poly1305") return Method::Chacha20Poly1305;
  return std::nullopt;
}

std::size_t keySize(Method method) { return method == Method::Aes128Gcm ? 16 : 32; }

Bytes deriveKey(std::string_view password, std::size_t size) {
  Bytes key;
  Bytes block;
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  while (key.size() < size) {
    block.assign(digest.begin(),
                 digest.begin() + static_cast<std::ptrdiff_t>(key.empty() ? 0 : 16));
    block.insert(block.end(), password.begin(), password.end());
    unsigned int length = 0;
    if (EVP_Digest(block.data(), block.size(), digest.data(), &length, EVP_md5(), nullptr) != 1)
      cryptoFailure("MD5");
    key.insert(key.end(), digest.begin(), digest.begin() + length);
  }
  key.resize(size);
  return key;
}

Bytes deriveSubkey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt) {
  const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) cryptoFailure("HKDF lookup");
  const std::unique_ptr<EVP_KDF_CTX, KdfContextDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) cryptoFailure("HKDF context");
  char digest[] = "SHA1";
  char info[] = "ss-subkey";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                        key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof(info) - 1),
      OSSL_PARAM_construct_end(),
  };
  Bytes subkey(key.size());
  if (EVP_KDF_derive(ctx.get(), subkey.data(), subkey.size(), params) != 1) cryptoFailure("HKDF");
  return subkey;
}

// ---------------------------------------------------------------- Aead

Aead::Aead(Method method, std::span<const std::uint8_t> subkey, bool encrypt)
    : method_(method), encrypt_(encrypt) {
  if (subkey.size() != keySize(method)) cryptoFailure("subkey size");
  std::copy(subkey.begin(), subkey.end(), subkey_.begin());
  context();  // a key the library refuses shows at once, not at the first chunk
}

Aead::~Aead() { OPENSSL_cleanse(subkey_.data(), subkey_.size()); }

EVP_CIPHER_CTX* Aead::context() {
  if (ctx_) return ctx_.get();
  CipherContext made(EVP_CIPHER_CTX_new());
  const int enc = encrypt_ ? 1 : 0;
  if (!made ||
      EVP_CipherInit_ex(made.get(), cipherOf(method_), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(made.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_CipherInit_ex(made.get(), nullptr, nullptr, subkey_.data(), nullptr, enc) != 1)
    cryptoFailure("cipher setup");
  ctx_ = std::move(made);
  return ctx_.get();
}

void Aead::nextNonce() {
  for (auto& byte : nonce_) {
    if (++byte != 0) break;
  }
}

void Aead::seal(std::span<std::uint8_t> data, std::uint8_t* tag) {
  context();
  int length = 0;
  if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce_.data(), -1) != 1 ||
      EVP_CipherUpdate(ctx_.get(), data.data(), &length, data.data(),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx_.get(), data.data() + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) != 1)
    cryptoFailure("seal");
  nextNonce();
}

bool Aead::open(std::span<std::uint8_t> data, const std::uint8_t* tag) {
  context();
  int length = 0;
  if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce_.data(), -1) != 1 ||
      EVP_CipherUpdate(ctx_.get(), data.data(), &length, data.data(),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize,
                          const_cast<std::uint8_t*>(tag)) != 1)
    return false;
  const bool authentic = EVP_CipherFinal_ex(ctx_.get(), data.data() + length, &length) == 1;
  nextNonce();
  return authentic;
}

// ---------------------------------------------------------------- Sealer

namespace {

Bytes randomSalt(Method method) {
  Bytes salt(keySize(method));
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) cryptoFailure("RAND_bytes");
  return salt;
}

}  // namespace

Sealer::Sealer(Method method, std::span<const std::uint8_t> key)
    : Sealer(method, key, randomSalt(method)) {}

Sealer::Sealer(Method method, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt)
    : salt_(salt.begin(), salt.end()), aead_(method, deriveSubkey(key, salt), true) {}

std::size_t Sealer::sealedSize(std::size_t size) const {
  const std::size_t chunks = (size + kMaxPayload - 1) / kMaxPayload;
  return (saltSent_ ? 0 : salt_.size()) + chunks * (kLengthSize + 2 * kTagSize) + size;
}

void Sealer::seal(std::span<const std::uint8_t> data, std::uint8_t* out) {
  if (!saltSent_) {
    std::memcpy(out, salt_.data(), salt_.size());
    out += salt_.size();
    saltSent_ = true;
  }
  while (!data.empty()) {
    const std::size_t size = std::min(data.size(), kMaxPayload);
    std::uint8_t* length = out;
    length[0] = static_cast<std::uint8_t>(size >> 8);
    length[1] = static_cast<std::uint8_t>(size & 0xff);
    aead_.seal(std::span(length, kLengthSize), length + kLengthSize);
    std::uint8_t* payload = length + kLengthSize + kTagSize;
    std::memcpy(payload, data.data(), size);
    aead_.seal(std::span(payload, size), payload + size);
    out += kLengthSize + kTagSize + size + kTagSize;
    data = data.subspan(size);
  }
}

void Sealer::seal(std::span<const std::uint8_t> data, Bytes& out) {
  const std::size_t at = out.size();
  out.resize(at + sealedSize(data.size()));
  seal(data, out.data() + at);
}

// ---------------------------------------------------------------- Opener

Opener::Opener(Method method, std::span<const std::uint8_t> key)
    : method_(method), key_(key.begin(), key.end()) {}

std::span<std::uint8_t> Opener::space() {
  const std::size_t held = wireEnd_ - wireBegin_;
  if (capacity_ < kOpenerBuffer) {
    // Nothing held, or only an unfinished chunk kept over a wait: take a full buffer.
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(kOpenerBuffer);
    if (held > 0) std::memcpy(grown.get(), buffer_.get() + wireBegin_, held);
    buffer_ = std::move(grown);
    capacity_ = kOpenerBuffer;
    wireBegin_ = plainBegin_ = plainEnd_ = 0;
    wireEnd_ = held;
  } else if (wireBegin_ > 0 && plainBegin_ == plainEnd_ && capacity_ - wireEnd_ < kMaxChunkWire) {
    // Move the unopened bytes to the front once the room left might not hold a whole chunk.
    std::memmove(buffer_.get(), buffer_.get() + wireBegin_, held);
    wireEnd_ = held;
    wireBegin_ = 0;
    plainBegin_ = plainEnd_ = 0;
  }
  return std::span(buffer_.get() + wireEnd_, capacity_ - wireEnd_);
}

void Opener::settle() {
  if (plainBegin_ != plainEnd_ && !failed_) return;
  const std::size_t held = failed_ ? 0 : wireEnd_ - wireBegin_;
  if (held == 0) {
    release();
    return;
  }
  if (held == capacity_) return;
  auto kept = std::make_unique_for_overwrite<std::uint8_t[]>(held);
  std::memcpy(kept.get(), buffer_.get() + wireBegin_, held);
  buffer_ = std::move(kept);
  capacity_ = held;
  wireBegin_ = plainBegin_ = plainEnd_ = 0;
  wireEnd_ = held;
}

void Opener::release() {
  // Nothing is buffered: the tunnel waits for the peer, and its cipher context can go too.
  if (aead_) aead_->rest();
  buffer_.reset();
  capacity_ = 0;
  wireBegin_ = wireEnd_ = plainBegin_ = plainEnd_ = 0;
}

void Opener::commit(std::size_t n) { wireEnd_ += n; }

void Opener::feed(std::span<const std::uint8_t> wire) {
  while (!wire.empty()) {
    auto room = space();
    const std::size_t n = std::min(room.size(), wire.size());
    std::memcpy(room.data(), wire.data(), n);
    commit(n);
    wire = wire.subspan(n);
  }
}

Opener::Status Opener::decode() {
  if (failed_) return Status::Error;
  auto available = [&] { return wireEnd_ - wireBegin_; };
  if (!aead_) {
    const std::size_t saltSize = keySize(method_);
    if (available() < saltSize) return Status::NeedMore;
    aead_.emplace(method_, deriveSubkey(key_, std::span(buffer_.get() + wireBegin_, saltSize)),
                  false);
    wireBegin_ += saltSize;
  }
  if (!haveLength_) {
    if (available() < kLengthSize + kTagSize) return Status::NeedMore;
    std::uint8_t* length = buffer_.get() + wireBegin_;
    if (!aead_->open(std::span(length, kLengthSize), length + kLengthSize)) {
      failed_ = true;
      return Status::Error;
    }
    payloadSize_ = (std::size_t{length[0]} << 8) | length[1];
    if (payloadSize_ > kMaxPayload) {
      failed_ = true;
      return Status::Error;
    }
    wireBegin_ += kLengthSize + kTagSize;
    haveLength_ = true;
  }
  if (available() < payloadSize_ + kTagSize) return Status::NeedMore;
  std::uint8_t* payload = buffer_.get() + wireBegin_;
  if (!aead_->open(std::span(payload, payloadSize_), payload + payloadSize_)) {
    failed_ = true;
    return Status::Error;
  }
  plainBegin_ = wireBegin_;
  plainEnd_ = wireBegin_ + payloadSize_;
  wireBegin_ += payloadSize_ + kTagSize;
  haveLength_ = false;
  return Status::Ok;
}

std::span<const std::uint8_t> Opener::pending() const {
  if (failed_ || plainBegin_ == plainEnd_) return {};
  return std::span<const std::uint8_t>(buffer_.get() + plainBegin_, plainEnd_ - plainBegin_);
}

void Opener::consume(std::size_t n) { plainBegin_ += std::min(n, plainEnd_ - plainBegin_); }

}  // namespace orvan::engine::shadowsocks
