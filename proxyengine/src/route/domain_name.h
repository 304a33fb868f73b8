// Host names are compared without regard to ASCII case and without one trailing dot
// ("OpenAI.com." is "openai.com").
#pragma once

#include <string>
#include <string_view>

namespace orvan::engine {

std::string normalizedDomain(std::string_view name);

// ASCII letters in lower case, everything else as it is.
std::string lowerAscii(std::string_view text);

}  // namespace orvan::engine
