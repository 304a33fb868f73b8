// One line of the rules section: TYPE,VALUE,TARGET[,no-resolve] or MATCH,TARGET.
#pragma once

#include "config/declared_names.h"
#include "config/model.h"

#include <yaml-cpp/yaml.h>

namespace orvan::engine::config_reading {

RuleConfig parseRule(const YAML::Node& node, const Names& names);

}  // namespace orvan::engine::config_reading
