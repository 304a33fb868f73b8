// One open connection as the controller lists it.
#pragma once

#include "relay/connection_table.h"

#include <nlohmann/json.hpp>

namespace orvan::engine {

nlohmann::json describeConnection(const ConnectionRecord& record);

}  // namespace orvan::engine
