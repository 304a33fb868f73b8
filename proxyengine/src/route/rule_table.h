// The rule list compiled for lookups. Rules keep their order: the first rule that
// matches decides. Domain rules are indexed so that a lookup costs the same for a
// hundred rules as for a hundred thousand.
#pragma once

#include "config/model.h"
#include "route/country_lookup.h"

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orvan::engine {

struct RouteQuery {
  std::string domain;  // lower-case host name; empty when the client gave an address
  std::optional<boost::asio::ip::address> ip;  // the literal address, or the resolved one
  bool resolveAttempted = false;               // true once the domain was looked up
  std::uint16_t port = 0;
};

struct RuleMatch {
  std::string target;      // proxy, group, DIRECT or REJECT
  std::string ruleText;    // e.g. "DOMAIN-SUFFIX,openai.com" or "MATCH", for the connection table
};

// The query reached a rule that needs the domain's address: resolve it (asynchronously),
// set `ip` (or leave it empty when the name does not resolve), set `resolveAttempted`
// and ask again. A name that does not resolve matches no address rule.
struct NeedsResolve {};

using MatchOutcome = std::variant<RuleMatch, NeedsResolve>;

class RuleTable {
 public:
  // `countries` may be null: GEOIP rules then match nothing.
  RuleTable(const std::vector<RuleConfig>& rules, std::shared_ptr<const CountryLookup> countries);
  ~RuleTable();
  RuleTable(RuleTable&&) noexcept;
  RuleTable& operator=(RuleTable&&) noexcept;

  // Without a matching rule the answer is DIRECT, rule text "default".
  MatchOutcome match(const RouteQuery& query) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvan::engine
