#include "route/rule_table.h"

#include "route/domain_index.h"
#include "route/domain_name.h"
#include "route/ip_network.h"
#include "route/keyword_matcher.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace orvan::engine {

namespace ip = boost::asio::ip;

namespace {

constexpr std::uint32_t kNoRule = std::numeric_limits<std::uint32_t>::max();

std::string_view typeName(RuleType type) {
  switch (type) {
    case RuleType::Domain:
      return "DOMAIN";
    case RuleType::DomainSuffix:
      return "DOMAIN-SUFFIX";
    case RuleType::DomainKeyword:
      return "DOMAIN-KEYWORD";
    case RuleType::IpCidr:
      return "IP-CIDR";
    case RuleType::IpCidr6:
      return "IP-CIDR6";
    case RuleType::GeoIp:
      return "GEOIP";
    case RuleType::DstPort:
      return "DST-PORT";
    case RuleType::Match:
      return "MATCH";
  }
  return "MATCH";
}

// Lower case without the trailing dot, on the stack when it fits: a lookup allocates
// nothing for the name.
class LookupName {
 public:
  explicit LookupName(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    char* out = buffer_.data();
    if (host.size() > buffer_.size()) {
      heap_.resize(host.size());
      out = heap_.data();
    }
    for (std::size_t i = 0; i < host.size(); ++i) {
      const char c = host[i];
      out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    view_ = std::string_view(out, host.size());
  }
  LookupName(const LookupName&) = delete;
  LookupName& operator=(const LookupName&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::array<char, 256> buffer_;
  std::string heap_;
  std::string_view view_;
};

// A rule that is not a domain rule, kept in list order and tried one after the other.
struct OrderedRule {
  std::uint32_t index = 0;
  RuleType type = RuleType::Match;
  bool noResolve = false;
  Ipv4Network v4;
  Ipv6Network v6;
  std::string country;
  std::uint16_t port = 0;
};

// Per rule where its text lies in the table's text store, and its target.
struct Answer {
  std::uint32_t textOffset = 0;
  std::uint32_t textLength = 0;
  std::uint32_t target = 0;  // into `targets`
};

}  // namespace

struct RuleTable::Impl {
  // The texts of all rules but DOMAIN and DOMAIN-SUFFIX (whose hits are answered from the
  // domain index alone) back to back, so that answering touches one small record and one
  // run of characters.
  std::string texts;
  std::vector<Answer> answers;       // per rule
  std::vector<std::string> targets;  // each distinct target once
  DomainIndex names;
  KeywordMatcher keywords;
  std::vector<OrderedRule> ordered;
  std::shared_ptr<const CountryLookup> countries;

  RuleMatch answer(std::uint32_t index) const {
    const auto& a = answers[index];
    return RuleMatch{targets[a.target], texts.substr(a.textOffset, a.textLength)};
  }
  // True: matches; false: does not; empty: the query needs the domain's address first.
  std::optional<bool> matches(const OrderedRule& rule, const RouteQuery& query,
                              const std::optional<ip::address>& address) const;
};

std::optional<bool> RuleTable::Impl::matches(const OrderedRule& rule, const RouteQuery& query,
                                             const std::optional<ip::address>& address) const {
  switch (rule.type) {
    case RuleType::Match:
      return true;
    case RuleType::DstPort:
      return query.port == rule.port;
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
    case RuleType::GeoIp:
      break;
    case RuleType::Domain:
    case RuleType::DomainSuffix:
    case RuleType::DomainKeyword:
      return false;  // indexed, never in the ordered list
  }

  if (rule.type == RuleType::GeoIp && !countries) return false;
  if (!address) {
    // Only a named destination can be resolved; one that was tried and did not resolve
    // has no address for any rule to match.
    if (query.domain.empty() || rule.noResolve || query.resolveAttempted) return false;
    return std::nullopt;
  }
  switch (rule.type) {
    case RuleType::IpCidr:
      return address->is_v4() && rule.v4.contains(address->to_v4());
    case RuleType::IpCidr6:
      return address->is_v6() && rule.v6.contains(address->to_v6());
    default: {
      const auto code = countries->country(*address);
      return code && *code == rule.country;
    }
  }
}

// The rules are expected as parseConfig delivers them; a value that parseConfig would have
// refused (an IP-CIDR that is not a network, an empty keyword) throws std::invalid_argument.
RuleTable::RuleTable(const std::vector<RuleConfig>& rules,
                     std::shared_ptr<const CountryLookup> countries)
    : impl_(std::make_unique<Impl>()) {
  auto& t = *impl_;
  t.countries = std::move(countries);
  t.answers.reserve(rules.size());
  std::unordered_map<std::string, std::uint32_t> targetIds;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto& rule = rules[i];
    const auto index = static_cast<std::uint32_t>(i);
    const auto [target, added] =
        targetIds.try_emplace(rule.target, static_cast<std::uint32_t>(t.targets.size()));
    if (added) t.targets.push_back(rule.target);
    const bool indexed = rule.type == RuleType::Domain || rule.type == RuleType::DomainSuffix;
    std::string text;
    if (!indexed) {
      text = typeName(rule.type);
      if (rule.type != RuleType::Match) text += "," + rule.value;
    }
    t.answers.push_back(Answer{static_cast<std::uint32_t>(t.texts.size()),
                               static_cast<std::uint32_t>(text.size()), target->second});
    t.texts += text;

    OrderedRule ordered;
    ordered.index = index;
    ordered.type = rule.type;
    ordered.noResolve = rule.noResolve;
    std::string fault;
    switch (rule.type) {
      case RuleType::Domain:
        t.names.addExact(normalizedDomain(rule.value), index, target->second);
        continue;
      case RuleType::DomainSuffix:
        t.names.addSuffix(normalizedDomain(rule.value), index, target->second);
        continue;
      case RuleType::DomainKeyword: {
        const auto keyword = lowerAscii(rule.value);
        if (keyword.empty()) throw std::invalid_argument("empty DOMAIN-KEYWORD rule");
        t.keywords.add(keyword, index);
        continue;
      }
      case RuleType::IpCidr: {
        const auto network = parseIpv4Network(rule.value, fault);
        if (!network) throw std::invalid_argument("IP-CIDR," + rule.value + ": " + fault);
        ordered.v4 = *network;
        break;
      }
      case RuleType::IpCidr6: {
        const auto network = parseIpv6Network(rule.value, fault);
        if (!network) throw std::invalid_argument("IP-CIDR6," + rule.value + ": " + fault);
        ordered.v6 = *network;
        break;
      }
      case RuleType::GeoIp:
        ordered.country = rule.value;
        for (auto& c : ordered.country) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        break;
      case RuleType::DstPort: {
        unsigned value = 0;
        const auto* end = rule.value.data() + rule.value.size();
        const auto [ptr, ec] = std::from_chars(rule.value.data(), end, value);
        if (ec != std::errc{} || ptr != end || value == 0 || value > 65535) {
          throw std::invalid_argument("DST-PORT," + rule.value + ": not a port");
        }
        ordered.port = static_cast<std::uint16_t>(value);
        break;
      }
      case RuleType::Match:
        break;
    }
    t.ordered.push_back(std::move(ordered));
  }
  t.names.build();
  t.keywords.build();
}

RuleTable::~RuleTable() = default;
RuleTable::RuleTable(RuleTable&&) noexcept = default;
RuleTable& RuleTable::operator=(RuleTable&&) noexcept = default;

MatchOutcome RuleTable::match(const RouteQuery& query) const {
  const auto& t = *impl_;
  // The first domain rule that matches; address and port rules before it may still win.
  DomainIndex::Found named;
  std::uint32_t domainRule = kNoRule;
  if (!query.domain.empty()) {
    const LookupName name(query.domain);
    named = t.names.lowestFor(name.view());
    domainRule = std::min(named.index, t.keywords.lowestIn(name.view()));
  }

  std::optional<ip::address> address;
  if (query.ip) address = unmapped(*query.ip);

  for (const auto& rule : t.ordered) {
    if (rule.index >= domainRule) break;
    const auto result = t.matches(rule, query, address);
    if (!result) return NeedsResolve{};
    if (*result) return t.answer(rule.index);
  }
  if (domainRule == kNoRule) return RuleMatch{std::string(kDirect), "default"};
  if (domainRule == named.index) {
    // Everything for the answer came with the index entry; the rule list is not touched.
    std::string text(named.exact ? "DOMAIN," : "DOMAIN-SUFFIX,");
    text += named.name;
    return RuleMatch{t.targets[named.tag], std::move(text)};
  }
  return t.answer(domainRule);
}

}  // namespace orvan::engine
