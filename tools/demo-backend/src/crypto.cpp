/*
 * Wraps OpenSSL for hex digests, random hex texts, a timing-independent comparison and salted
 * PBKDF2 password records. Every result passes through toHex, so all outputs are lower-case hex.
 * passwordRecord writes "scheme$iterations$salt$key", and passwordMatches splits that back apart
 * and derives the key again from the stored salt and count.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace orvan::demo {

namespace {

// Each byte becomes two digits, high nibble first, so 0x3f gives "3f" and the output is twice the
// input's length.
std::string toHex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string md5Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  // EVP_Digest sets size to the digest length: 16 bytes for MD5 (32 hex digits) or 32 for SHA-256
  // (64 digits).
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 is not available");
  return toHex(digest.data(), size);
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1)
    throw std::runtime_error("the random generator failed");
  return toHex(data.data(), data.size());
}

bool sameSecret(std::string_view a, std::string_view b) {
  // Lengths are compared first and a mismatch returns at once, so only the comparison of
  // equal-length contents takes the same time wherever they differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sha256Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  return toHex(digest.data(), size);
}

namespace {

constexpr int kPasswordIterations = 20000;
constexpr std::string_view kPasswordScheme = "pbkdf2-sha256";

std::string derivedKeyHex(std::string_view password, std::string_view saltHex, int iterations) {
  std::array<unsigned char, 32> key{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(saltHex.data()),
                        static_cast<int>(saltHex.size()), iterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1)
    throw std::runtime_error("PBKDF2 is not available");
  return toHex(key.data(), key.size());
}

}  // namespace

std::string passwordRecord(std::string_view password) {
  // An empty password gives an empty record, and passwordMatches finds no '$' in it and returns
  // false.
  if (password.empty()) return {};
  const std::string salt = randomHex(16);
  return std::string(kPasswordScheme) + "$" + std::to_string(kPasswordIterations) + "$" + salt +
         "$" + derivedKeyHex(password, salt, kPasswordIterations);
}

bool passwordMatches(std::string_view record, std::string_view password) {
  // scheme$iterations$salt$key
  std::array<std::string_view, 4> parts{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The first three parts end at a '$' and the last part takes the rest. So "a$b$c$d$e" leaves
    // "d$e" as the key, which can never equal a 64-digit hex key.
    const std::size_t end = i + 1 < parts.size() ? record.find('$', start) : record.size();
    if (end == std::string_view::npos) return false;
    parts[i] = record.substr(start, end - start);
    start = end + 1;
  }
  int iterations = 0;
  const auto [rest, error] =
      std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (parts[0] != kPasswordScheme || error != std::errc() ||
      rest != parts[1].data() + parts[1].size() || iterations <= 0 || password.empty())
    return false;
  // The iteration count comes from the record rather than kPasswordIterations, so records made
  // with a different count still check correctly.
  return sameSecret(derivedKeyHex(password, parts[2], iterations), parts[3]);
}

}  // namespace orvan::demo
