// The few digests and random texts the backend needs, from OpenSSL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvan::demo {

// Lower-case hex MD5 of the bytes of `text`.
std::string md5Hex(std::string_view text);

// `bytes` random bytes from OpenSSL's generator, as lower-case hex.
std::string randomHex(std::size_t bytes);

// Equality whose time does not depend on where the texts differ (admin token checks).
bool sameSecret(std::string_view a, std::string_view b);

// Lower-case hex SHA-256 of the bytes of `text`: what the state file keeps of a token.
std::string sha256Hex(std::string_view text);

// What the state file keeps of a password: "pbkdf2-sha256$<iterations>$<salt>$<key>" with
// a random salt; "" for no password. The password itself is never written.
std::string passwordRecord(std::string_view password);

// Whether `password` is the one `record` was made from ("" matches nothing).
bool passwordMatches(std::string_view record, std::string_view password);

}  // namespace orvan::demo
