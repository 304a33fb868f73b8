#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

// The cipher of the configuration template files: AES-256 in counter mode over the whole
// 16-byte big-endian counter block, PKCS#7 padding applied before the keystream, no
// header, no tag. Every template file of a deployment uses one key and one initial
// counter, so each encryption starts again from that counter. Plain C++ (no Qt) so the
// build's asset tool and the client share exactly this code.
class AssetCipher {
 public:
  static constexpr std::size_t keySize = 32;
  static constexpr std::size_t blockSize = 16;

  using Key = std::array<std::uint8_t, keySize>;
  using Counter = std::array<std::uint8_t, blockSize>;

  AssetCipher(const Key& key, const Counter& initialCounter);

  // Builds the cipher from the deployment's key and counter texts, whose characters'
  // codes are the bytes (the texts are not hexadecimal).
  static AssetCipher fromText(std::string_view key, std::string_view initialCounter);

  // Pads and encrypts; the result is a non-zero multiple of 16 bytes long.
  [[nodiscard]] std::vector<std::uint8_t> encrypt(std::span<const std::uint8_t> plain) const;

  // Decrypts and removes the padding. Throws AssetCipherError when the length is not a
  // non-zero multiple of 16 or the padding is not valid PKCS#7, so a damaged or foreign
  // file never turns into garbage text.
  [[nodiscard]] std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> sealed) const;

  [[nodiscard]] const Counter& initialCounter() const { return counter_; }

 private:
  [[nodiscard]] std::vector<std::uint8_t> applyKeystream(std::span<const std::uint8_t> input) const;

  Key key_;
  Counter counter_;
};

class AssetCipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
