// The one name space that proxies and groups share with DIRECT and REJECT, and the form
// every name in it must have.
#pragma once

#include "config/yaml_fields.h"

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

// The name under the 'name' key of a proxy or a group (`kind`), declared in `names`.
std::string declaredName(const Fields& fields, const YAML::Node& entry, const std::string& kind,
                         Names& names);

}  // namespace orvan::engine::config_reading
