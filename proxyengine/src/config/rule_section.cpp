#include "config/rule_section.h"

#include "config/text_checks.h"
#include "config/yaml_fields.h"
#include "route/domain_name.h"
#include "route/ip_network.h"

#include <unordered_map>
#include <vector>

namespace orvan::engine::config_reading {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

RuleConfig parseRule(const YAML::Node& node, const Names& names) {
  if (!node.IsScalar()) {
    fail(node, "a rule must be a single text like 'DOMAIN-SUFFIX,example.com,PROXY'");
  }
  const std::string& text = node.Scalar();
  const std::string inRule = " in rule " + shown(text);
  const int line = lineOf(node);

  std::vector<std::string> parts;
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    parts.emplace_back(trimmed(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  static const std::unordered_map<std::string_view, RuleType> kTypes{
      {"DOMAIN", RuleType::Domain},
      {"DOMAIN-SUFFIX", RuleType::DomainSuffix},
      {"DOMAIN-KEYWORD", RuleType::DomainKeyword},
      {"IP-CIDR", RuleType::IpCidr},
      {"IP-CIDR6", RuleType::IpCidr6},
      {"GEOIP", RuleType::GeoIp},
      {"DST-PORT", RuleType::DstPort},
      {"MATCH", RuleType::Match}};
  const auto typeIt = kTypes.find(parts[0]);
  if (typeIt == kTypes.end()) {
    fail(line, "unknown rule type " + shown(parts[0]) + inRule +
                   " (known: DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD, IP-CIDR, IP-CIDR6, GEOIP, "
                   "DST-PORT, MATCH)");
  }
  if (parts.size() == 1) {
    // Commas separate the items of a [ ] list, so "[MATCH,PROXY]" arrives here in pieces.
    fail(line, "rule " + shown(text) +
                   " has no target (a rule is TYPE,VALUE,TARGET; in a [ ] list each rule "
                   "needs quotes)");
  }
  RuleConfig rule;
  rule.type = typeIt->second;
  rule.line = line;

  if (rule.type == RuleType::Match) {
    if (parts.size() != 2) fail(line, "MATCH takes only a target, as in 'MATCH,PROXY'" + inRule);
    rule.target = parts[1];
  } else {
    if (parts.size() < 3 || parts.size() > 4) {
      fail(line, "rule " + shown(text) +
                     " must have the form TYPE,VALUE,TARGET (address rules may add ,no-resolve)");
    }
    rule.value = parts[1];
    rule.target = parts[2];
    if (parts.size() == 4) {
      if (parts[3] != "no-resolve") {
        fail(line, "unknown option " + shown(parts[3]) + inRule + " (only no-resolve exists)");
      }
      if (rule.type != RuleType::IpCidr && rule.type != RuleType::IpCidr6 &&
          rule.type != RuleType::GeoIp) {
        fail(line, "no-resolve applies only to IP-CIDR, IP-CIDR6 and GEOIP rules" + inRule);
      }
      rule.noResolve = true;
    }
    if (rule.value.empty()) fail(line, "missing value" + inRule);
  }
  if (rule.target.empty()) fail(line, "missing target" + inRule);

  std::string fault;
  switch (rule.type) {
    case RuleType::Domain:
    case RuleType::DomainSuffix:
      rule.value = normalizedDomain(rule.value);
      if (!isDomainName(rule.value)) {
        fail(line, shown(parts[1]) + " is not a domain name" + inRule +
                       " (letters, digits, '-' and '_' between dots; international names in "
                       "their xn-- form)");
      }
      break;
    case RuleType::DomainKeyword:
      rule.value = lowerAscii(rule.value);
      if (hasControlCharacter(rule.value)) fail(line, "control character" + inRule);
      break;
    case RuleType::IpCidr: {
      const auto network = parseIpv4Network(rule.value, fault);
      if (!network) fail(line, "IP-CIDR needs an IPv4 network: " + fault + inRule);
      rule.value = network->text();
      break;
    }
    case RuleType::IpCidr6: {
      const auto network = parseIpv6Network(rule.value, fault);
      if (!network) fail(line, "IP-CIDR6 needs an IPv6 network: " + fault + inRule);
      rule.value = network->text();
      break;
    }
    case RuleType::GeoIp: {
      const auto& v = rule.value;
      const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
      if (v.size() != 2 || !letter(v[0]) || !letter(v[1])) {
        fail(line, "GEOIP needs a two-letter country code, got " + shown(v) + inRule);
      }
      for (auto& c : rule.value) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      break;
    }
    case RuleType::DstPort: {
      const auto value = decimalOf(rule.value);
      if (!value || *value < 1 || *value > 65535) {
        fail(line, "port must be 1-65535, got " +
                       (value ? shownBare(rule.value) : shown(rule.value)) + inRule);
      }
      rule.value = std::to_string(*value);
      break;
    }
    case RuleType::Match:
      break;
  }

  if (!names.known(rule.target)) {
    fail(line, "unknown proxy or group " + shown(rule.target) + inRule);
  }
  return rule;
}

}  // namespace orvan::engine::config_reading
