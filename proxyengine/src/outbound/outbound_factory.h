#pragma once

#include "config/model.h"
#include "outbound/outbound.h"

#include <memory>

namespace orvan::engine {

// The outbound that speaks a proxy's protocol.
std::shared_ptr<Outbound> makeOutbound(const ProxyConfig& proxy);

}  // namespace orvan::engine
