#include "runtime/active_config.h"

#include "outbound/direct_outbound.h"
#include "outbound/outbound_factory.h"

namespace orvan::engine {

ActiveConfig::ActiveConfig(Config config, std::shared_ptr<const CountryLookup> countries)
    : config_(std::move(config)),
      rules_(config_.rules, std::move(countries)),
      direct_(std::make_shared<DirectOutbound>()) {
  for (std::size_t i = 0; i < config_.proxies.size(); ++i) {
    const auto& proxy = config_.proxies[i];
    proxyIndex_.emplace(proxy.name, i);
    outbounds_.emplace(proxy.name, makeOutbound(proxy));
  }
  for (std::size_t i = 0; i < config_.groups.size(); ++i) {
    const auto& group = config_.groups[i];
    groupIndex_.emplace(group.name, i);
    selections_.emplace(group.name, group.members.front());
  }
}

void ActiveConfig::adoptSelections(const ActiveConfig& previous) {
  std::lock_guard lock(selectionMutex_);
  for (const auto& group : config_.groups) {
    const std::string kept = previous.selected(group.name);
    for (const auto& member : group.members) {
      if (member == kept) selections_[group.name] = kept;
    }
  }
}

SelectOutcome ActiveConfig::select(const std::string& group, const std::string& member) const {
  const GroupConfig* found = findGroup(group);
  if (!found) return SelectOutcome::UnknownGroup;
  for (const auto& candidate : found->members) {
    if (candidate == member) {
      std::lock_guard lock(selectionMutex_);
      selections_[group] = member;
      return SelectOutcome::Selected;
    }
  }
  return SelectOutcome::UnknownMember;
}

std::string ActiveConfig::selected(const std::string& group) const {
  std::lock_guard lock(selectionMutex_);
  auto it = selections_.find(group);
  return it == selections_.end() ? std::string() : it->second;
}

ResolvedTarget ActiveConfig::resolve(const std::string& name) const {
  ResolvedTarget result;
  std::string current = name;
  // The parser refuses group cycles; the bound only guards against a fault there.
  for (std::size_t hops = 0; hops <= config_.groups.size(); ++hops) {
    result.chain.push_back(current);
    if (findGroup(current)) {
      current = selected(current);
      continue;
    }
    if (current == kReject) {
      result.reject = true;
    } else if (current == kDirect) {
      result.outbound = direct_;
    } else if (auto it = outbounds_.find(current); it != outbounds_.end() && it->second) {
      result.outbound = it->second;
    } else {
      result.reject = true;
    }
    return result;
  }
  result.reject = true;
  return result;
}

void ActiveConfig::forgetUpstreamSessions() const {
  for (const auto& [name, outbound] : outbounds_) {
    if (outbound) outbound->forgetSessions();
  }
}

const ProxyConfig* ActiveConfig::findProxy(const std::string& name) const {
  auto it = proxyIndex_.find(name);
  return it == proxyIndex_.end() ? nullptr : &config_.proxies[it->second];
}

const GroupConfig* ActiveConfig::findGroup(const std::string& name) const {
  auto it = groupIndex_.find(name);
  return it == groupIndex_.end() ? nullptr : &config_.groups[it->second];
}

}  // namespace orvan::engine
