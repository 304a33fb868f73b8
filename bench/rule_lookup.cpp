// How the cost of a rule lookup grows with the rule list: the same mix of host names is
// matched against a list of 100 domain rules and one of 100 000, and the time per lookup
// is compared. The index promises about the same cost for both.
//
//   rule-lookup [--small N] [--large N] [--rounds N]
//
// Rules are 90 % DOMAIN-SUFFIX, 8 % DOMAIN and 2 % DOMAIN-KEYWORD, ending in MATCH. Half
// of the host names hit one of the last tenth of the rules (the worst place for a list
// that is walked in order), half match no domain rule and fall through to MATCH.
#include "route/rule_table.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using orvan::engine::RouteQuery;
using orvan::engine::RuleConfig;
using orvan::engine::RuleMatch;
using orvan::engine::RuleTable;
using orvan::engine::RuleType;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kQueries = 4096;

class NameMaker {
 public:
  explicit NameMaker(std::uint64_t seed) : random_(seed) {}

  std::string label(std::size_t minLength, std::size_t maxLength, bool lettersOnly = false) {
    static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t alphabet = lettersOnly ? 26 : kChars.size();
    std::string text(pick(minLength, maxLength), ' ');
    for (auto& c : text) c = kChars[pick(0, alphabet - 1)];
    return text;
  }

  std::string topLevel() {
    static constexpr std::string_view kTops[] = {"com", "net", "org", "io", "cn",
                                                 "de",  "jp",  "uk",  "ru", "info"};
    return std::string(kTops[pick(0, std::size(kTops) - 1)]);
  }

  // One to three labels under a top-level domain, like most names in real rule lists.
  std::string domain() {
    std::string name = label(4, 10);
    const std::size_t extra = pick(0, 2);
    for (std::size_t i = 0; i < extra; ++i) name = label(2, 8) + "." + name;
    return name + "." + topLevel();
  }

  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }

 private:
  std::mt19937_64 random_;
};

std::string ruleText(const RuleConfig& rule) {
  switch (rule.type) {
    case RuleType::Domain:
      return "DOMAIN," + rule.value;
    case RuleType::DomainSuffix:
      return "DOMAIN-SUFFIX," + rule.value;
    case RuleType::DomainKeyword:
      return "DOMAIN-KEYWORD," + rule.value;
    default:
      return "MATCH";
  }
}

struct Workload {
  std::size_t ruleCount = 0;
  double buildMilliseconds = 0;
  RuleTable table;
  std::vector<RouteQuery> hits;
  std::vector<RouteQuery> misses;
  std::vector<RouteQuery> mixed;
};

std::vector<RuleConfig> makeRules(std::size_t count, NameMaker& names) {
  std::vector<RuleConfig> rules;
  rules.reserve(count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    RuleConfig rule;
    rule.line = static_cast<int>(i + 1);
    rule.target = i % 2 == 0 ? "DIRECT" : "REJECT";
    // Within every 50 rules: 4 DOMAIN, 1 DOMAIN-KEYWORD, the rest DOMAIN-SUFFIX. The slots
    // fall into the last tenth too, so hits there cover every kind.
    const std::size_t slot = i % 50;
    if (slot == 47) {
      rule.type = RuleType::DomainKeyword;
      rule.value = names.label(6, 9, true);
    } else if (slot == 5 || slot == 18 || slot == 31 || slot == 44) {
      rule.type = RuleType::Domain;
      rule.value = "www." + names.domain();
    } else {
      rule.type = RuleType::DomainSuffix;
      rule.value = names.domain();
    }
    rules.push_back(std::move(rule));
  }
  RuleConfig last;
  last.type = RuleType::Match;
  last.target = "DIRECT";
  last.line = static_cast<int>(count + 1);
  rules.push_back(std::move(last));
  return rules;
}

RouteQuery queryFor(std::string host) {
  RouteQuery query;
  query.domain = std::move(host);
  query.port = 443;
  return query;
}

// A host name that the given rule matches.
std::string hostMatching(const RuleConfig& rule, NameMaker& names) {
  switch (rule.type) {
    case RuleType::Domain:
      return rule.value;
    case RuleType::DomainKeyword:
      return names.label(2, 6) + rule.value + names.label(0, 4) + "." + names.topLevel();
    default:
      // The suffix itself or one or two labels below it.
      switch (names.pick(0, 2)) {
        case 0:
          return rule.value;
        case 1:
          return names.label(2, 8) + "." + rule.value;
        default:
          return names.label(2, 8) + "." + names.label(2, 8) + "." + rule.value;
      }
  }
}

// Checks that every query gets the answer the rule list says, so that the figures come
// from lookups that work.
bool answersAreRight(const RuleTable& table, const std::vector<RouteQuery>& queries,
                     const std::vector<std::string>& expected) {
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto outcome = table.match(queries[i]);
    const auto* match = std::get_if<RuleMatch>(&outcome);
    if (!match || match->ruleText != expected[i]) {
      std::fprintf(stderr, "rule-lookup: %s matched %s, expected %s\n", queries[i].domain.c_str(),
                   match ? match->ruleText.c_str() : "(needs resolve)", expected[i].c_str());
      return false;
    }
  }
  return true;
}

Workload makeWorkload(std::size_t ruleCount) {
  NameMaker ruleNames(0x5eed0000 + ruleCount);
  const auto rules = makeRules(ruleCount, ruleNames);

  const auto started = Clock::now();
  Workload work{ruleCount, 0, RuleTable(rules, nullptr), {}, {}, {}};
  work.buildMilliseconds =
      std::chrono::duration<double, std::milli>(Clock::now() - started).count();

  // Hits: rules from the last tenth of the list.
  NameMaker hitNames(0x417 + ruleCount);
  const std::size_t firstLate = ruleCount - std::max<std::size_t>(1, ruleCount / 10);
  std::vector<std::string> hitExpected;
  for (std::size_t i = 0; i < kQueries / 2; ++i) {
    const auto& rule = rules[hitNames.pick(firstLate, ruleCount - 1)];
    work.hits.push_back(queryFor(hostMatching(rule, hitNames)));
    hitExpected.push_back(ruleText(rule));
  }
  // Misses: the same names for every list size, so both tables see the same strings.
  NameMaker missNames(0x3155);
  std::vector<std::string> missExpected(kQueries / 2, "MATCH");
  for (std::size_t i = 0; i < kQueries / 2; ++i)
    work.misses.push_back(queryFor(missNames.domain()));

  if (!answersAreRight(work.table, work.hits, hitExpected) ||
      !answersAreRight(work.table, work.misses, missExpected)) {
    std::exit(1);
  }
  // Hits and misses interleaved, so the branch predictor cannot learn the order.
  std::mt19937_64 shuffle(42);
  work.mixed = work.hits;
  work.mixed.insert(work.mixed.end(), work.misses.begin(), work.misses.end());
  std::shuffle(work.mixed.begin(), work.mixed.end(), shuffle);
  return work;
}

std::size_t checksum = 0;

// Nanoseconds per lookup over `passes` passes of the queries.
double timePasses(const RuleTable& table, const std::vector<RouteQuery>& queries, int passes) {
  std::size_t sum = 0;
  const auto started = Clock::now();
  for (int pass = 0; pass < passes; ++pass) {
    for (const auto& query : queries) {
      const auto outcome = table.match(query);
      sum += std::get<RuleMatch>(outcome).ruleText.size();
    }
  }
  const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - started).count();
  checksum += sum;
  return elapsed / (static_cast<double>(passes) * static_cast<double>(queries.size()));
}

// Enough passes for a round of about 20 ms, so the clock's resolution and a stray
// preemption weigh little.
int passesFor(const RuleTable& table, const std::vector<RouteQuery>& queries) {
  const double perLookup = timePasses(table, queries, 3);
  const double passes = 20e6 / (perLookup * static_cast<double>(queries.size()));
  return std::clamp(static_cast<int>(passes), 1, 100000);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Medians over rounds that alternate between the two tables, so a noisy neighbour on the
// machine slows both alike.
std::pair<double, double> compare(const Workload& small, const Workload& large,
                                  std::vector<RouteQuery> Workload::*set, int rounds) {
  const int smallPasses = passesFor(small.table, small.*set);
  const int largePasses = passesFor(large.table, large.*set);
  std::vector<double> smallTimes;
  std::vector<double> largeTimes;
  for (int round = 0; round < rounds; ++round) {
    smallTimes.push_back(timePasses(small.table, small.*set, smallPasses));
    largeTimes.push_back(timePasses(large.table, large.*set, largePasses));
  }
  return {median(smallTimes), median(largeTimes)};
}

std::size_t numberArgument(const char* text) {
  std::size_t value = 0;
  const std::string_view view(text);
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc{} || end != view.data() + view.size() || value == 0) {
    std::fprintf(stderr, "rule-lookup: not a positive number: %s\n", text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t smallCount = 100;
  std::size_t largeCount = 100000;
  int rounds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--small") {
      smallCount = numberArgument(argv[i + 1]);
    } else if (arg == "--large") {
      largeCount = numberArgument(argv[i + 1]);
    } else if (arg == "--rounds") {
      rounds = static_cast<int>(numberArgument(argv[i + 1]));
    } else {
      std::fputs("usage: rule-lookup [--small N] [--large N] [--rounds N]\n", stderr);
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fputs("usage: rule-lookup [--small N] [--large N] [--rounds N]\n", stderr);
    return 2;
  }

  const Workload small = makeWorkload(smallCount);
  const Workload large = makeWorkload(largeCount);

  const auto [smallMixed, largeMixed] = compare(small, large, &Workload::mixed, rounds);
  const auto [smallHits, largeHits] = compare(small, large, &Workload::hits, rounds);
  const auto [smallMisses, largeMisses] = compare(small, large, &Workload::misses, rounds);

  std::printf("host names: %zu, half hits on the last tenth of the rules, half misses\n", kQueries);
  std::printf("%7zu rules: %8.1f ns/lookup  (hits %.1f, misses %.1f; table built in %.1f ms)\n",
              smallCount, smallMixed, smallHits, smallMisses, small.buildMilliseconds);
  std::printf("%7zu rules: %8.1f ns/lookup  (hits %.1f, misses %.1f; table built in %.1f ms)\n",
              largeCount, largeMixed, largeHits, largeMisses, large.buildMilliseconds);
  std::printf("ratio %zu/%zu: %.2f\n", largeCount, smallCount, largeMixed / smallMixed);
  // Printed so that no lookup can be optimised away.
  std::printf("checksum %zu\n", checksum);
  return 0;
}
