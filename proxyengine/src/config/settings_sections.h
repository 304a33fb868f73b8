// The sections with one value each: the inbound, the timeouts, the mode, the secret.
#pragma once

#include "config/model.h"

#include <yaml-cpp/yaml.h>

namespace orvan::engine::config_reading {

InboundConfig parseInbound(const YAML::Node& node);
TimeoutConfig parseTimeouts(const YAML::Node& node);
Mode modeOf(const YAML::Node& node);
std::string controllerSecretOf(const YAML::Node& node);

}  // namespace orvan::engine::config_reading
