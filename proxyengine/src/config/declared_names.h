// The one name space that proxies and groups share with DIRECT and REJECT, and the form
// every name in it must have.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace orvan::engine::config_reading {

class Names {
 public:
  void declare(const YAML::Node& at, const std::string& name);
  bool known(const std::string& name) const;

 private:
  std::unordered_map<std::string, int> lines_;
};

// A proxy, group or target name, as written in YAML.
std::string nameOf(const YAML::Node& node, std::string_view what);

}  // namespace orvan::engine::config_reading
