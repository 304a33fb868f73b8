#pragma once

#include "config/model.h"
#include "outbound/outbound.h"

#include <memory>

namespace orvan::engine {

// The outbound that speaks a proxy's protocol; null for a protocol this build cannot
// speak yet, which makes routes through it fail closed.
std::shared_ptr<Outbound> makeOutbound(const ProxyConfig& proxy);

}  // namespace orvan::engine
