// The secret that locks the controller. Only its digest is kept, and a presented secret is
// compared by digest in constant time, so neither the time an answer takes nor anything
// else tells a caller how much of a guess was right.
#pragma once

#include <array>
#include <string_view>

namespace orvan::engine {

using SecretDigest = std::array<unsigned char, 32>;

SecretDigest digestOfSecret(std::string_view secret);

// Whether an Authorization value is "Bearer" (in any case) and the secret of `expected`.
bool bearsSecret(std::string_view authorization, const SecretDigest& expected);

}  // namespace orvan::engine
