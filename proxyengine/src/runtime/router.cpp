#include "runtime/router.h"

#include <algorithm>

namespace orvan::engine {

namespace asio = boost::asio;

asio::awaitable<RouteDecision> routeTarget(const ActiveConfig& active, const Target& target,
                                           std::chrono::milliseconds resolveTimeout,
                                           NameResolver& resolver) {
  RouteDecision decision;
  const Config& config = active.config();
  if (config.mode == Mode::Direct) {
    decision.rule = "direct mode";
    decision.resolved = active.resolve(std::string(kDirect));
    co_return decision;
  }
  if (config.mode == Mode::Global) {
    decision.rule = "global mode";
    decision.resolved = active.resolve(config.globalTarget);
    co_return decision;
  }

  RouteQuery query;
  query.port = target.port;
  if (auto literal = target.address()) {
    query.ip = literal;
  } else {
    query.domain = target.host;
    std::transform(query.domain.begin(), query.domain.end(), query.domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }

  NameResolver::Addresses addresses;
  for (;;) {
    auto outcome = active.rules().match(query);
    if (auto* match = std::get_if<RuleMatch>(&outcome)) {
      decision.rule = std::move(match->ruleText);
      decision.resolved = active.resolve(match->target);
      // All of them go on to the dial, which races them: rules look at the first alone,
      // but a dead first address must not cost the whole connection.
      if (!query.domain.empty()) decision.addresses = std::move(addresses);
      co_return decision;
    }
    if (query.resolveAttempted) {
      // The table asked twice for the same name: treat as unresolvable, never loop.
      decision.rule = "default";
      decision.resolved = active.resolve(std::string(kDirect));
      co_return decision;
    }
    // A name that does not resolve here matches no address rule; routing goes on, so
    // users whose local DNS fails are still proxied.
    boost::system::error_code ignored;
    addresses = co_await resolver.resolve(query.domain, resolveTimeout, ignored);
    if (!addresses.empty()) query.ip = addresses.front();
    query.resolveAttempted = true;
  }
}

}  // namespace orvan::engine
