// Any text handed to the controller reaches the configuration parser, so it must answer
// every input with a configuration or a message: no crash, no exception, no hang. A
// configuration it accepts must also compile into a rule table that answers queries.
#include "config/model.h"
#include "route/rule_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace {

using namespace orvan::engine;

// Every address answers "CN", so GEOIP rules are exercised too.
class EveryAddressInChina : public CountryLookup {
 public:
  std::optional<std::string> country(const boost::asio::ip::address&) const override {
    return "CN";
  }
};

bool knownTarget(const Config& config, const std::string& name) {
  if (name == kDirect || name == kReject) return true;
  for (const auto& proxy : config.proxies) {
    if (proxy.name == name) return true;
  }
  for (const auto& group : config.groups) {
    if (group.name == name) return true;
  }
  return false;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParseResult result = parseConfig(text);

  // Exactly one of the two, and every message points at a line or says why it cannot.
  check(result.config.has_value() == result.error.empty());
  if (!result.config) return 0;
  const Config& config = *result.config;
  for (const auto& rule : config.rules) {
    check(rule.line >= 1);
    check(knownTarget(config, rule.target));
  }

  const RuleTable table(config.rules, std::make_shared<EveryAddressInChina>());
  RouteQuery queries[4];
  queries[0].domain = "www.example.com";
  queries[0].port = 443;
  queries[1].domain = "localhost";
  queries[1].resolveAttempted = true;
  queries[1].port = 22;
  queries[2].ip = boost::asio::ip::make_address("10.1.2.3");
  queries[2].port = 80;
  queries[3].domain = "cdn.test";
  queries[3].ip = boost::asio::ip::make_address("::ffff:192.168.1.1");
  queries[3].resolveAttempted = true;
  queries[3].port = 8080;
  for (const auto& query : queries) {
    const auto outcome = table.match(query);
    if (const auto* match = std::get_if<RuleMatch>(&outcome)) {
      check(knownTarget(config, match->target));
      check(!match->ruleText.empty());
    } else {
      // Only a name that has not been looked up yet can be sent to the resolver.
      check(!query.domain.empty() && !query.ip && !query.resolveAttempted);
    }
  }
  // A domain that came out of the parse routes like any other.
  for (const auto& rule : config.rules) {
    if (rule.type != RuleType::Domain && rule.type != RuleType::DomainSuffix) continue;
    RouteQuery query;
    query.domain = rule.value;
    query.resolveAttempted = true;
    const auto outcome = table.match(query);
    check(std::holds_alternative<RuleMatch>(outcome));
    break;
  }
  return 0;
}
