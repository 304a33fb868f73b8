/*
 * Implements the template cipher on OpenSSL's AES-256-CTR. encrypt pads and then applies the
 * keystream, and decrypt applies the keystream and then checks and strips the padding. In counter
 * mode encrypting and decrypting are the same operation, so both go through applyKeystream, which
 * starts a fresh context from the stored initial counter on every call. fromText only turns the
 * two texts into fixed-size arrays, rejecting any text of the wrong length.
 */
#include "engine/asset_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

// Deleter for unique_ptr, so the OpenSSL context is freed on every exit from applyKeystream,
// including the throws.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Each character's code becomes one byte, and the length must match exactly: for example, a
// 31-character key throws here before any cipher is built.
template <std::size_t N>
std::array<std::uint8_t, N> bytesOf(std::string_view text, const char* what) {
  if (text.size() != N) {
    throw AssetCipherError(std::string(what) + " must be " + std::to_string(N) +
                           " characters long");
  }
  std::array<std::uint8_t, N> bytes{};
  std::transform(text.begin(), text.end(), bytes.begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
  return bytes;
}

}  // namespace

AssetCipher::AssetCipher(const Key& key, const Counter& initialCounter)
    : key_(key), counter_(initialCounter) {}

AssetCipher AssetCipher::fromText(std::string_view key, std::string_view initialCounter) {
  return AssetCipher(bytesOf<keySize>(key, "the cipher key"),
                     bytesOf<blockSize>(initialCounter, "the cipher's initial counter"));
}

// A new context per call means no counter position carries over between calls, so the same input
// always yields the same output.
std::vector<std::uint8_t> AssetCipher::applyKeystream(std::span<const std::uint8_t> input) const {
  // OpenSSL's CTR mode increments the whole 128-bit block as one big-endian number,
  // which is exactly the counter the template format uses.
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key_.data(),
                                     counter_.data()) != 1) {
    throw AssetCipherError("the AES-256-CTR cipher is not available");
  }
  std::vector<std::uint8_t> output(input.size());
  std::size_t done = 0;
  // EVP_EncryptUpdate takes an int length; templates are small, but stay correct anyway.
  constexpr std::size_t chunk = 1 << 30;
  while (done < input.size()) {
    const auto length = static_cast<int>(std::min(chunk, input.size() - done));
    int written = 0;
    // Counter mode writes exactly what it reads; any other count is treated as a failure rather
    // than leaving bytes of `output` unfilled.
    if (EVP_EncryptUpdate(context.get(), output.data() + done, &written, input.data() + done,
                          length) != 1 ||
        written != length) {
      throw AssetCipherError("AES-256-CTR failed");
    }
    done += static_cast<std::size_t>(written);
  }
  return output;
}

std::vector<std::uint8_t> AssetCipher::encrypt(std::span<const std::uint8_t> plain) const {
  // For example, 20 bytes gives 20 % 16 = 4, so 12 bytes of value 12 are added (32 in all); 32
  // bytes gets a full extra block of sixteen 16s, and empty input becomes one block.
  const std::size_t padding = blockSize - plain.size() % blockSize;  // 1..16
  std::vector<std::uint8_t> padded(plain.begin(), plain.end());
  padded.insert(padded.end(), padding, static_cast<std::uint8_t>(padding));
  return applyKeystream(padded);
}

std::vector<std::uint8_t> AssetCipher::decrypt(std::span<const std::uint8_t> sealed) const {
  // Checked before the keystream runs, which also guarantees `plain.back()` below has a byte to
  // read.
  if (sealed.empty() || sealed.size() % blockSize != 0) {
    throw AssetCipherError("encrypted data is " + std::to_string(sealed.size()) +
                           " bytes long, not a whole number of 16-byte blocks");
  }
  std::vector<std::uint8_t> plain = applyKeystream(sealed);
  const std::uint8_t padding = plain.back();
  // The range test comes first and short-circuits, so `plain.end() - padding` is never more than
  // 16 bytes back, inside the at least 16-byte buffer.
  const bool paddingValid = padding >= 1 && padding <= blockSize &&
                            std::all_of(plain.end() - padding, plain.end(),
                                        [padding](std::uint8_t b) { return b == padding; });
  if (!paddingValid) {
    throw AssetCipherError(
        "encrypted data does not end in valid padding (wrong key or damaged file)");
  }
  plain.resize(plain.size() - padding);
  return plain;
}
