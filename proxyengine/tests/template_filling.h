// Filling a configuration template the way the client does, for tests of the shipped
// templates: each text value escaped for the double-quoted string it lands in, then every
// occurrence of each placeholder replaced, one placeholder after the other.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvan::test {

inline std::string readTemplate(const std::string& name) {
  std::ifstream file(std::string(ORVAN_TEMPLATES_DIR) + "/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::string escapedForQuotes(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// `values` in the order the client replaces them; each value replaces every occurrence.
inline std::string fillTemplate(std::string text,
                                const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [placeholder, value] : values) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

}  // namespace orvan::test
