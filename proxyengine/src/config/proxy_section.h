// One entry of the proxies section.
#pragma once

#include "config/declared_names.h"
#include "config/model.h"

#include <yaml-cpp/yaml.h>

namespace orvan::engine::config_reading {

ProxyConfig parseProxy(const YAML::Node& node, Names& names);

}  // namespace orvan::engine::config_reading
