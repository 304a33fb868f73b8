#include "protocol/trojan_request.h"

#include <openssl/evp.h>

#include <array>
#include <vector>

namespace orvan::engine::trojan {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool isLowerHex(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string passwordHash(std::string_view password) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(password.data(), password.size(), digest.data(), &size, EVP_sha224(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

std::string encodeRequest(std::string_view passwordHash, const Target& target,
                          std::uint8_t command) {
  const std::string address = socks5::encodeAddress(target);
  if (address.empty()) return {};
  std::string request;
  request.reserve(passwordHash.size() + 2 + 1 + address.size() + 2);
  request += passwordHash;
  request += kLineEnd;
  request.push_back(static_cast<char>(command));
  request += address;
  request += kLineEnd;
  return request;
}

Request parseRequest(std::span<const std::uint8_t> bytes) {
  Request request;
  const auto malformed = [&request] {
    request.status = socks5::ParseStatus::Malformed;
    return request;
  };
  const std::size_t hashEnd = kPasswordHashSize;
  for (std::size_t i = 0; i < std::min(bytes.size(), hashEnd); ++i) {
    if (!isLowerHex(bytes[i])) return malformed();
  }
  for (std::size_t i = hashEnd; i < std::min(bytes.size(), hashEnd + 2); ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(kLineEnd[i - hashEnd])) return malformed();
  }
  if (bytes.size() <= hashEnd + 2) return request;

  // CMD ATYP DST.ADDR DST.PORT is a SOCKS5 request without its version and reserved
  // bytes: SOCKS5's own parser reads it once those are put back. It is handed CONNECT
  // whatever the command, so that any refusal it makes is about the address alone.
  const auto rest = bytes.subspan(hashEnd + 2);
  std::vector<std::uint8_t> socksForm{socks5::kVersion, socks5::kCommandConnect, 0x00};
  socksForm.insert(socksForm.end(), rest.begin() + 1, rest.end());
  const socks5::Request address = socks5::parseRequest(socksForm);
  if (address.status == socks5::ParseStatus::Malformed) return malformed();
  if (address.status == socks5::ParseStatus::NeedMore) return request;
  if (address.refusal) return malformed();
  const std::size_t addressEnd = hashEnd + 2 + address.consumed - 2;
  if (bytes.size() < addressEnd + 2) return request;
  if (bytes[addressEnd] != '\r' || bytes[addressEnd + 1] != '\n') return malformed();

  request.status = socks5::ParseStatus::Complete;
  request.consumed = addressEnd + 2;
  request.passwordHash.assign(bytes.begin(), bytes.begin() + hashEnd);
  request.command = rest[0];
  request.target = address.target;
  return request;
}

}  // namespace orvan::engine::trojan
