#include "controller/controller_secret.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <boost/algorithm/string/predicate.hpp>

namespace orvan::engine {

SecretDigest digestOfSecret(std::string_view secret) {
  static_assert(std::tuple_size_v<SecretDigest> == SHA256_DIGEST_LENGTH);
  SecretDigest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest.data());
  return digest;
}

bool bearsSecret(std::string_view authorization, const SecretDigest& expected) {
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization.size() <= kScheme.size() ||
      !boost::algorithm::iequals(authorization.substr(0, kScheme.size()), kScheme))
    return false;
  const SecretDigest presented = digestOfSecret(authorization.substr(kScheme.size()));
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

}  // namespace orvan::engine
