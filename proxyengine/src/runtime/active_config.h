// A configuration made ready to serve: rules compiled, an outbound for every proxy, and
// the current choice of every group. Replaced whole when a new configuration arrives, so
// running sessions keep the one they started with.
#pragma once

#include "config/model.h"
#include "outbound/outbound.h"
#include "route/rule_table.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvan::engine {

// Where a name leads after following the groups' current choices.
struct ResolvedTarget {
  std::vector<std::string> chain;  // e.g. {"PROXY", "velto_node"} or {"DIRECT"}
  bool reject = false;
  std::shared_ptr<Outbound> outbound;  // null only when rejecting
};

enum class SelectOutcome { Selected, UnknownGroup, UnknownMember };

class ActiveConfig {
 public:
  // Every group starts on its first member.
  ActiveConfig(Config config, std::shared_ptr<const CountryLookup> countries);

  // Takes over the group choices of `previous` that still name a member of the same group.
  // Called when this configuration replaces `previous`, so a choice made while it was being
  // prepared is kept.
  void adoptSelections(const ActiveConfig& previous);

  const Config& config() const { return config_; }
  const RuleTable& rules() const { return rules_; }

  SelectOutcome select(const std::string& group, const std::string& member) const;
  std::string selected(const std::string& group) const;
  ResolvedTarget resolve(const std::string& name) const;

  // Every upstream's forgetSessions().
  void forgetUpstreamSessions() const;

  const ProxyConfig* findProxy(const std::string& name) const;
  const GroupConfig* findGroup(const std::string& name) const;

 private:
  Config config_;
  RuleTable rules_;
  std::shared_ptr<Outbound> direct_;
  std::unordered_map<std::string, std::shared_ptr<Outbound>> outbounds_;
  std::unordered_map<std::string, std::size_t> proxyIndex_;
  std::unordered_map<std::string, std::size_t> groupIndex_;

  mutable std::mutex selectionMutex_;
  mutable std::unordered_map<std::string, std::string> selections_;
};

}  // namespace orvan::engine
