// Reading typed values out of YAML nodes, with the wording of every fault a person can
// make in them. A fault is thrown as a Fault and ends the reading; parseConfig turns it
// into the message the user sees, with the line it points at.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvan::engine::config_reading {

struct Fault {
  int line = 0;  // 0: no line to point at
  std::string message;
};

int lineOf(const YAML::Node& node);

[[noreturn]] void fail(const YAML::Node& at, std::string message);
[[noreturn]] void fail(int line, std::string message);

// A single value; a missing value, a list or a mapping in its place is a fault.
std::string scalarOf(const YAML::Node& node, std::string_view what);
std::string nonEmptyOf(const YAML::Node& node, std::string_view what);
// A secret is whatever bytes the server was given: control characters included.
std::string secretOf(const YAML::Node& node, std::string_view what);
std::uint16_t portOf(const YAML::Node& node, std::string_view what);

// The keys of one YAML mapping, each checked to be a plain name that occurs once.
class Fields {
 public:
  Fields(const YAML::Node& map, const std::string& what);

  // Typos must not pass for defaults: a key that is not known is a fault.
  void allowOnly(std::initializer_list<std::string_view> known, const std::string& where) const;

  // The value under `name`; an undefined node when the key is absent. A key written
  // without a value is a fault, reported at the key (the empty value has no line of its own).
  YAML::Node get(std::string_view name) const;

  YAML::Node required(std::string_view name, const std::string& owner) const;

  // Absent or written without a value ("proxies:"): the section is empty.
  YAML::Node section(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    YAML::Node key;
    YAML::Node value;
  };
  const Entry* find(std::string_view name) const;

  YAML::Node map_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace orvan::engine::config_reading
