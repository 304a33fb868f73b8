#include "route/domain_name.h"

namespace orvan::engine {

std::string lowerAscii(std::string_view text) {
  std::string result(text);
  for (auto& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string normalizedDomain(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return lowerAscii(name);
}

}  // namespace orvan::engine
