// Decides the route of one connection: mode, rules (looking the name up only when an
// address rule asks for it), then the groups' current choices.
#pragma once

#include "relay/target.h"
#include "runtime/active_config.h"
#include "runtime/name_resolver.h"

#include <boost/asio/awaitable.hpp>
#include <vector>

namespace orvan::engine {

struct RouteDecision {
  std::string rule;  // the rule that decided, e.g. "DOMAIN-SUFFIX,openai.com"
  ResolvedTarget resolved;
  // Every address of the name, in the order the lookup gave them, when routing looked it up.
  std::vector<boost::asio::ip::address> addresses;
};

boost::asio::awaitable<RouteDecision> routeTarget(const ActiveConfig& active, const Target& target,
                                                  std::chrono::milliseconds resolveTimeout,
                                                  NameResolver& resolver);

}  // namespace orvan::engine
