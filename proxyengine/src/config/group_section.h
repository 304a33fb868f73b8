// The groups section: each group, then the checks across all of them.
#pragma once

#include "config/declared_names.h"
#include "config/model.h"

#include <yaml-cpp/yaml.h>

#include <vector>

namespace orvan::engine::config_reading {

// A group with the nodes of its members, which the checks across groups point at.
struct ParsedGroup {
  GroupConfig group;
  std::vector<YAML::Node> memberNodes;
};

ParsedGroup parseGroup(const YAML::Node& node, Names& names);

// Once every proxy and group is declared: each member names one, and no group reaches
// itself through its members.
void checkGroups(const std::vector<ParsedGroup>& groups, const Names& names);

}  // namespace orvan::engine::config_reading
