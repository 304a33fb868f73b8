#include "route/rule_table.h"
#include "config/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace orvan::engine {
namespace {

namespace ip = boost::asio::ip;

// Rules written as in a configuration file and read by the real parser, with the groups
// A, B and C declared as targets.
std::vector<RuleConfig> rulesOf(const std::vector<std::string>& lines) {
  std::string yaml =
      "groups:\n  - {name: A, members: [DIRECT]}\n  - {name: B, members: [DIRECT]}\n"
      "  - {name: C, members: [DIRECT]}\nrules:\n";
  for (const auto& line : lines) yaml += "  - \"" + line + "\"\n";
  auto parsed = parseConfig(yaml);
  if (!parsed.config) ADD_FAILURE() << parsed.error;
  return parsed.config ? parsed.config->rules : std::vector<RuleConfig>{};
}

struct Query {
  Query(std::string d, std::string a = "", std::uint16_t p = 443, bool resolved = false)
      : domain(std::move(d)), address(std::move(a)), port(p), resolveAttempted(resolved) {}

  std::string domain;
  std::string address;  // empty: none
  std::uint16_t port;
  bool resolveAttempted;

  RouteQuery toRouteQuery() const {
    RouteQuery q;
    q.domain = domain;
    if (!address.empty()) q.ip = ip::make_address(address);
    q.resolveAttempted = resolveAttempted;
    q.port = port;
    return q;
  }
};

// "A by DOMAIN,x.com" or "resolve".
std::string describe(const MatchOutcome& outcome) {
  if (std::holds_alternative<NeedsResolve>(outcome)) return "resolve";
  const auto& match = std::get<RuleMatch>(outcome);
  return match.target + " by " + match.ruleText;
}

class FakeCountries : public CountryLookup {
 public:
  std::optional<std::string> country(const ip::address& address) const override {
    const auto it = data_.find(address.to_string());
    if (it == data_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> data_{{"1.2.3.4", "CN"}, {"2001:db8::1", "DE"}};
};

struct RouteCase {
  std::string label;
  std::vector<std::string> rules;
  Query query;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const RouteCase& c) { return os << c.label; }

class RuleTableRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RuleTableRoutes, FirstMatchingRuleWins) {
  const auto& c = GetParam();
  const RuleTable table(rulesOf(c.rules), std::make_shared<FakeCountries>());
  EXPECT_EQ(describe(table.match(c.query.toRouteQuery())), c.expected);
}

const RouteCase kRoutes[] = {
    // Order across kinds of rules.
    {"EarlierAddressRuleBeatsLaterDomainRule",
     {"IP-CIDR,10.0.0.0/8,A", "DOMAIN,x.com,B"},
     {"x.com", "10.1.1.1"},
     "A by IP-CIDR,10.0.0.0/8"},
    {"EarlierDomainRuleBeatsLaterAddressRule",
     {"DOMAIN-SUFFIX,x.com,A", "IP-CIDR,10.0.0.0/8,B"},
     {"x.com", "10.1.1.1"},
     "A by DOMAIN-SUFFIX,x.com"},
    {"EarlierDomainRuleNeedsNoResolution",
     {"DOMAIN-SUFFIX,x.com,A", "IP-CIDR,10.0.0.0/8,B"},
     {"x.com"},
     "A by DOMAIN-SUFFIX,x.com"},
    {"AddressRuleBeforeDomainRuleAsksForResolution",
     {"IP-CIDR,10.0.0.0/8,A", "DOMAIN,x.com,B"},
     {"x.com"},
     "resolve"},
    {"NoResolveSkipsTheAddressRule",
     {"IP-CIDR,10.0.0.0/8,A,no-resolve", "DOMAIN,x.com,B"},
     {"x.com"},
     "B by DOMAIN,x.com"},
    {"ResolvedAddressIsTested",
     {"IP-CIDR,10.0.0.0/8,A", "DOMAIN,x.com,B"},
     {"x.com", "10.9.9.9", 443, true},
     "A by IP-CIDR,10.0.0.0/8"},
    {"ResolvedAddressOutsideTheRangeGoesOn",
     {"IP-CIDR,10.0.0.0/8,A", "DOMAIN,x.com,B"},
     {"x.com", "11.0.0.1", 443, true},
     "B by DOMAIN,x.com"},
    {"NameThatDidNotResolveMatchesNoAddressRule",
     {"IP-CIDR,10.0.0.0/8,A", "GEOIP,CN,B", "MATCH,C"},
     {"x.com", "", 443, true},
     "C by MATCH"},
    {"LiteralAddressWithNoResolveIsStillTested",
     {"IP-CIDR,10.0.0.0/8,A,no-resolve", "MATCH,B"},
     {"", "10.0.0.1"},
     "A by IP-CIDR,10.0.0.0/8"},
    {"NeitherNameNorAddressMatchesNoAddressRule",
     {"IP-CIDR,0.0.0.0/0,A", "MATCH,B"},
     {"", ""},
     "B by MATCH"},
    {"MatchEndsTheList", {"MATCH,A", "DOMAIN,x.com,B"}, {"x.com"}, "A by MATCH"},
    {"SameDomainTwiceFirstWins",
     {"DOMAIN,x.com,A", "DOMAIN,x.com,B"},
     {"x.com"},
     "A by DOMAIN,x.com"},
    {"KeywordBeforeSuffix",
     {"DOMAIN-KEYWORD,goo,A", "DOMAIN-SUFFIX,google.com,B"},
     {"www.google.com"},
     "A by DOMAIN-KEYWORD,goo"},
    {"SuffixBeforeKeyword",
     {"DOMAIN-SUFFIX,google.com,B", "DOMAIN-KEYWORD,goo,A"},
     {"www.google.com"},
     "B by DOMAIN-SUFFIX,google.com"},
    {"ShorterSuffixListedFirstWins",
     {"DOMAIN-SUFFIX,com,A", "DOMAIN-SUFFIX,x.com,B"},
     {"a.x.com"},
     "A by DOMAIN-SUFFIX,com"},
    {"LongerSuffixListedFirstWins",
     {"DOMAIN-SUFFIX,x.com,B", "DOMAIN-SUFFIX,com,A"},
     {"a.x.com"},
     "B by DOMAIN-SUFFIX,x.com"},
    {"ExactAfterSuffix",
     {"DOMAIN-SUFFIX,x.com,A", "DOMAIN,x.com,B"},
     {"x.com"},
     "A by DOMAIN-SUFFIX,x.com"},
    {"PortRuleBeforeDomainRule",
     {"DST-PORT,22,REJECT", "DOMAIN,x.com,A"},
     {"x.com", "", 22},
     "REJECT by DST-PORT,22"},
    {"DomainRuleBeforePortRule",
     {"DOMAIN,x.com,A", "DST-PORT,22,REJECT"},
     {"x.com", "", 22},
     "A by DOMAIN,x.com"},
    // Suffix boundaries.
    {"SuffixMatchesItself",
     {"DOMAIN-SUFFIX,openai.com,A"},
     {"openai.com"},
     "A by DOMAIN-SUFFIX,openai.com"},
    {"SuffixMatchesSubdomain",
     {"DOMAIN-SUFFIX,openai.com,A"},
     {"a.b.openai.com"},
     "A by DOMAIN-SUFFIX,openai.com"},
    {"SuffixStopsAtALabel", {"DOMAIN-SUFFIX,openai.com,A"}, {"notopenai.com"}, "DIRECT by default"},
    {"SuffixIsNotAPrefix", {"DOMAIN-SUFFIX,openai.com,A"}, {"openai.com.cn"}, "DIRECT by default"},
    {"ExactIsExact", {"DOMAIN,openai.com,A"}, {"api.openai.com"}, "DIRECT by default"},
    {"CaseAndTrailingDotIgnored",
     {"DOMAIN,OpenAI.com,A"},
     {"OPENAI.com."},
     "A by DOMAIN,openai.com"},
    {"SuffixWithTrailingDotInQuery",
     {"DOMAIN-SUFFIX,openai.com,A"},
     {"chat.openai.com."},
     "A by DOMAIN-SUFFIX,openai.com"},
    // Keywords.
    {"KeywordInTheMiddle",
     {"DOMAIN-KEYWORD,google,A"},
     {"www.google.com"},
     "A by DOMAIN-KEYWORD,google"},
    {"KeywordAcrossLabels", {"DOMAIN-KEYWORD,e.co,A"}, {"google.com"}, "A by DOMAIN-KEYWORD,e.co"},
    {"KeywordNotContained", {"DOMAIN-KEYWORD,google,A"}, {"goog.le"}, "DIRECT by default"},
    {"KeywordCaseIgnored",
     {"DOMAIN-KEYWORD,GooGle,A"},
     {"WWW.GOOGLE.COM"},
     "A by DOMAIN-KEYWORD,google"},
    {"LowestKeywordAmongSeveralFound",
     {"DOMAIN-KEYWORD,zzz,C", "DOMAIN-KEYWORD,le.c,B", "DOMAIN-KEYWORD,oog,A"},
     {"www.google.com"},
     "B by DOMAIN-KEYWORD,le.c"},
    {"OverlappingKeywords",
     {"DOMAIN-KEYWORD,abcd,C", "DOMAIN-KEYWORD,bc,B"},
     {"xabcx"},
     "B by DOMAIN-KEYWORD,bc"},
    {"DomainRulesNeedADomain", {"DOMAIN-KEYWORD,1,A", "MATCH,B"}, {"", "10.0.0.1"}, "B by MATCH"},
    // Addresses.
    {"HostBitsMasked", {"IP-CIDR,10.1.2.3/8,A"}, {"", "10.200.0.1"}, "A by IP-CIDR,10.0.0.0/8"},
    {"OutsideTheRange", {"IP-CIDR,10.0.0.0/8,A"}, {"", "11.0.0.1"}, "DIRECT by default"},
    {"Ipv4MappedIsIpv4",
     {"IP-CIDR,10.0.0.0/8,A"},
     {"", "::ffff:10.1.2.3"},
     "A by IP-CIDR,10.0.0.0/8"},
    {"Ipv4MappedIsNotIpv6",
     {"IP-CIDR6,::ffff:0:0/96,A"},
     {"", "::ffff:10.1.2.3"},
     "DIRECT by default"},
    {"Ipv6InRange", {"IP-CIDR6,fd00::/8,A"}, {"", "fd12:3456::1"}, "A by IP-CIDR6,fd00::/8"},
    {"Ipv6OutOfRange", {"IP-CIDR6,fd00::/8,A"}, {"", "fe80::1"}, "DIRECT by default"},
    {"Ipv6OddPrefix",
     {"IP-CIDR6,2001:db8:8000::/33,A"},
     {"", "2001:db8:7fff::1"},
     "DIRECT by default"},
    {"Ipv6RuleIgnoresIpv4", {"IP-CIDR6,::/0,A"}, {"", "10.0.0.1"}, "DIRECT by default"},
    {"Ipv4RuleIgnoresIpv6", {"IP-CIDR,0.0.0.0/0,A"}, {"", "fd00::1"}, "DIRECT by default"},
    {"Ipv6RuleAsksForResolution", {"IP-CIDR6,fd00::/8,A"}, {"x.com"}, "resolve"},
    // Countries.
    {"GeoIpMatches", {"GEOIP,CN,A", "MATCH,B"}, {"", "1.2.3.4"}, "A by GEOIP,CN"},
    {"GeoIpCaseIgnored", {"GEOIP,cn,A"}, {"", "1.2.3.4"}, "A by GEOIP,CN"},
    {"GeoIpOtherCountry", {"GEOIP,CN,A", "MATCH,B"}, {"", "2001:db8::1"}, "B by MATCH"},
    {"GeoIpIpv6", {"GEOIP,DE,A"}, {"", "2001:db8::1"}, "A by GEOIP,DE"},
    {"GeoIpUnknownAddress", {"GEOIP,CN,A"}, {"", "9.9.9.9"}, "DIRECT by default"},
    {"GeoIpSeesIpv4MappedAsIpv4", {"GEOIP,CN,A"}, {"", "::ffff:1.2.3.4"}, "A by GEOIP,CN"},
    {"GeoIpAsksForResolution", {"GEOIP,CN,A"}, {"x.com"}, "resolve"},
    {"GeoIpNoResolve", {"GEOIP,CN,A,no-resolve", "MATCH,B"}, {"x.com"}, "B by MATCH"},
    // Ports and the default.
    {"PortMatches", {"DST-PORT,22,REJECT"}, {"x.com", "", 22}, "REJECT by DST-PORT,22"},
    {"PortDiffers", {"DST-PORT,22,REJECT"}, {"x.com", "", 2222}, "DIRECT by default"},
    {"NoRulesMeansDirect", {}, {"x.com"}, "DIRECT by default"},
};

INSTANTIATE_TEST_SUITE_P(Table, RuleTableRoutes, ::testing::ValuesIn(kRoutes),
                         [](const auto& test) { return test.param.label; });

TEST(RuleTable, GeoIpWithoutCountryDataMatchesNothingAndResolvesNothing) {
  const RuleTable table(rulesOf({"GEOIP,CN,A", "MATCH,B"}), nullptr);
  EXPECT_EQ(describe(table.match(Query{"", "1.2.3.4"}.toRouteQuery())), "B by MATCH");
  EXPECT_EQ(describe(table.match(Query{"x.com"}.toRouteQuery())), "B by MATCH");
}

TEST(RuleTable, KeepsWorkingAfterAMove) {
  RuleTable first(rulesOf({"DOMAIN-SUFFIX,x.com,A"}), nullptr);
  RuleTable second(std::move(first));
  RuleTable third(rulesOf({}), nullptr);
  third = std::move(second);
  EXPECT_EQ(describe(third.match(Query{"a.x.com"}.toRouteQuery())), "A by DOMAIN-SUFFIX,x.com");
}

RuleConfig rule(RuleType type, std::string value, std::string target, bool noResolve = false) {
  RuleConfig r;
  r.type = type;
  r.value = std::move(value);
  r.target = std::move(target);
  r.noResolve = noResolve;
  return r;
}

// Large lists route exactly as small ones: the first match, whichever index it lives at.
TEST(RuleTable, HundredThousandRulesKeepTheFirstMatch) {
  std::vector<RuleConfig> rules;
  constexpr int kEach = 25'000;
  for (int i = 0; i < kEach; ++i) {
    const auto n = std::to_string(i);
    rules.push_back(rule(RuleType::DomainSuffix, "s" + n + ".example", "suffix" + n));
    rules.push_back(rule(RuleType::Domain, "e" + n + ".example", "exact" + n));
    rules.push_back(rule(RuleType::DomainKeyword, "kw" + n + "x", "keyword" + n));
    if (i == kEach / 2) rules.push_back(rule(RuleType::IpCidr, "10.0.0.0/8", "middle-cidr"));
    rules.push_back(rule(RuleType::DomainSuffix, "shadowed" + n + ".example", "late" + n));
  }
  rules.push_back(rule(RuleType::DomainSuffix, "s7.example", "duplicate"));
  rules.push_back(rule(RuleType::Match, "", "last"));
  ASSERT_GE(rules.size(), 100'000u);
  const RuleTable table(rules, nullptr);

  const auto route = [&](std::string domain, std::string address = "", bool resolved = false) {
    return describe(
        table.match(Query{std::move(domain), std::move(address), 443, resolved}.toRouteQuery()));
  };
  EXPECT_EQ(route("a.s7.example"), "suffix7 by DOMAIN-SUFFIX,s7.example");
  EXPECT_EQ(route("s24999.example", "", true), "suffix24999 by DOMAIN-SUFFIX,s24999.example");
  EXPECT_EQ(route("e0.example"), "exact0 by DOMAIN,e0.example");
  EXPECT_EQ(route("www.kw123x.org"), "keyword123 by DOMAIN-KEYWORD,kw123x");
  // Two keywords inside one name: the one listed first decides.
  EXPECT_EQ(route("kw20000x-kw19999x.org", "", true), "keyword19999 by DOMAIN-KEYWORD,kw19999x");
  EXPECT_EQ(route("x.shadowed5.example"), "late5 by DOMAIN-SUFFIX,shadowed5.example");
  // Before the CIDR in the middle a domain rule needs no address; after it, one does.
  EXPECT_EQ(route("e100.example"), "exact100 by DOMAIN,e100.example");
  EXPECT_EQ(route("e20000.example"), "resolve");
  EXPECT_EQ(route("e20000.example", "10.1.1.1", true), "middle-cidr by IP-CIDR,10.0.0.0/8");
  EXPECT_EQ(route("e20000.example", "", true), "exact20000 by DOMAIN,e20000.example");
  EXPECT_EQ(route("unlisted.test", "", true), "last by MATCH");
}

// The keyword automaton and the suffix index agree with the plain reading of the rules on
// many random names over a small alphabet, where overlaps are common.
TEST(RuleTable, IndexedDomainRulesAgreeWithALinearScan) {
  std::mt19937 random(12345);
  const std::string alphabet = "abc.";
  const auto randomText = [&](int minLength, int maxLength) {
    std::uniform_int_distribution<int> length(minLength, maxLength);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::string text;
    for (int n = length(random); n > 0; --n) text += alphabet[letter(random)];
    return text;
  };
  const auto randomDomain = [&] {
    std::string domain;
    std::uniform_int_distribution<int> labels(1, 3);
    for (int n = labels(random); n > 0; --n) {
      if (!domain.empty()) domain += '.';
      std::string label;
      while (label.empty()) {
        label = randomText(1, 3);
        label.erase(std::remove(label.begin(), label.end(), '.'), label.end());
      }
      domain += label;
    }
    return domain;
  };

  std::vector<RuleConfig> rules;
  for (int i = 0; i < 300; ++i) {
    const auto target = "r" + std::to_string(i);
    switch (i % 3) {
      case 0:
        rules.push_back(rule(RuleType::DomainKeyword, randomText(1, 4), target));
        break;
      case 1:
        rules.push_back(rule(RuleType::DomainSuffix, randomDomain(), target));
        break;
      default:
        rules.push_back(rule(RuleType::Domain, randomDomain(), target));
        break;
    }
  }
  const RuleTable table(rules, nullptr);

  const auto linear = [&](const std::string& host) -> std::string {
    for (const auto& r : rules) {
      const bool hit = r.type == RuleType::DomainKeyword ? host.find(r.value) != std::string::npos
                       : r.type == RuleType::Domain
                           ? host == r.value
                           : host == r.value || (host.size() > r.value.size() &&
                                                 host.compare(host.size() - r.value.size(),
                                                              r.value.size(), r.value) == 0 &&
                                                 host[host.size() - r.value.size() - 1] == '.');
      if (hit) return r.target;
    }
    return "DIRECT";
  };
  for (int i = 0; i < 5000; ++i) {
    const auto host = randomDomain();
    const auto outcome = table.match(Query{host}.toRouteQuery());
    ASSERT_TRUE(std::holds_alternative<RuleMatch>(outcome));
    ASSERT_EQ(std::get<RuleMatch>(outcome).target, linear(host)) << host;
  }
}

}  // namespace
}  // namespace orvan::engine
