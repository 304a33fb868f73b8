// MaxmindCountryLookup against the built assets/Country.mmdb and small fixtures.
#include "route/maxmind_country_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef ORVAN_COUNTRY_FIXTURES_DIR
#error "ORVAN_COUNTRY_FIXTURES_DIR comes from tools/country-db/CMakeLists.txt"
#endif

namespace orvan::engine {
namespace {

const std::string kCountryDb = ORVAN_COUNTRY_DB;
const std::string kFixtures = ORVAN_COUNTRY_FIXTURES_DIR;

boost::asio::ip::address ip(const char* text) { return boost::asio::ip::make_address(text); }

std::shared_ptr<const MaxmindCountryLookup> openOrFail(const std::string& path) {
  std::string error;
  auto lookup = MaxmindCountryLookup::open(path, &error);
  EXPECT_NE(lookup, nullptr) << error;
  return lookup;
}

struct Case {
  const char* address;
  std::optional<std::string> expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.address; }

// "114.114.114.114" -> "114_114_114_114", "::ffff:8.8.8.8" -> "__ffff_8_8_8_8".
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.address;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class CountryLookupTable : public ::testing::TestWithParam<Case> {};

TEST_P(CountryLookupTable, BuiltDatabaseAnswers) {
  const auto lookup = openOrFail(kCountryDb);
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->country(ip(GetParam().address)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(PublicIPv4, CountryLookupTable,
                         ::testing::Values(Case{"114.114.114.114", "CN"}, Case{"223.5.5.5", "CN"},
                                           Case{"101.6.6.6", "CN"}, Case{"8.8.8.8", "US"},
                                           Case{"208.67.222.222", "US"}, Case{"1.1.1.1", "AU"},
                                           Case{"77.88.8.8", "RU"}, Case{"80.80.80.80", "NL"},
                                           Case{"200.160.0.8", "BR"}, Case{"196.216.2.1", "ZA"},
                                           // The first and last address of a network: 1.0.1.0/24 is
                                           // CN, 1.0.0.0/24 (just below) AU.
                                           Case{"1.0.1.0", "CN"}, Case{"1.0.0.255", "AU"}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(
    PublicIPv6, CountryLookupTable,
    ::testing::Values(Case{"2001:4860:4860::8888", "US"}, Case{"2606:4700:4700::1111", "US"},
                      Case{"2400:3200::1", "CN"}, Case{"240e::1", "CN"}, Case{"2001:da8::1", "CN"},
                      Case{"2a02:6b8::feed:ff", "RU"}, Case{"2a00:1450:4001::1", "DE"}),
    caseName);

// IPv4-mapped addresses carry the IPv4 answer; 6to4 is aliased to IPv4 in the tree too.
INSTANTIATE_TEST_SUITE_P(MappedIPv4, CountryLookupTable,
                         ::testing::Values(Case{"::ffff:114.114.114.114", "CN"},
                                           Case{"::ffff:8.8.8.8", "US"},
                                           Case{"::ffff:1.1.1.1", "AU"},
                                           Case{"2002:7272:7272::1", "CN"},
                                           Case{"::ffff:192.168.1.1", std::nullopt},
                                           Case{"::ffff:127.0.0.1", std::nullopt}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(
    NotInData, CountryLookupTable,
    ::testing::Values(Case{"10.0.0.1", std::nullopt}, Case{"172.16.5.4", std::nullopt},
                      Case{"192.168.1.1", std::nullopt}, Case{"127.0.0.1", std::nullopt},
                      Case{"100.64.0.1", std::nullopt}, Case{"169.254.1.1", std::nullopt},
                      Case{"0.0.0.0", std::nullopt}, Case{"224.0.0.1", std::nullopt},
                      Case{"255.255.255.255", std::nullopt}, Case{"192.0.2.1", std::nullopt},
                      Case{"::1", std::nullopt}, Case{"::", std::nullopt},
                      Case{"fe80::1", std::nullopt}, Case{"fc00::1", std::nullopt},
                      Case{"fd12:3456::1", std::nullopt}, Case{"2001:db8::1", std::nullopt},
                      Case{"ff02::1", std::nullopt}),
    caseName);

TEST(MaxmindCountryLookup, ReportsDatabaseType) {
  const auto lookup = openOrFail(kCountryDb);
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->databaseType(), "Orvan-Country");
}

TEST(MaxmindCountryLookup, OpenFailsWithReason) {
  std::string error;
  EXPECT_EQ(MaxmindCountryLookup::open("/nonexistent/Country.mmdb", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/Country.mmdb"), std::string::npos) << error;

  error.clear();
  EXPECT_EQ(MaxmindCountryLookup::open(kFixtures, &error), nullptr);  // a directory
  EXPECT_FALSE(error.empty());

  error.clear();
  EXPECT_EQ(MaxmindCountryLookup::open(__FILE__, &error), nullptr);  // not a MaxMind DB
  EXPECT_FALSE(error.empty());

  EXPECT_EQ(MaxmindCountryLookup::open("", nullptr), nullptr);
  EXPECT_EQ(MaxmindCountryLookup::open("/dev/null"), nullptr);
}

TEST(MaxmindCountryLookup, UpperCasesAndFallsBackToRegisteredCountry) {
  const auto lookup = openOrFail(kFixtures + "/ipv4-country.mmdb");
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->country(ip("8.8.8.8")), "US");          // stored as "us"
  EXPECT_EQ(lookup->country(ip("1.1.1.1")), "AU");          // registered_country only
  EXPECT_EQ(lookup->country(ip("114.114.114.114")), "CN");  // country wins over registered
  EXPECT_EQ(lookup->country(ip("::ffff:8.8.8.8")), "US");   // mapped, in an IPv4-only DB
  EXPECT_EQ(lookup->country(ip("2001:4860:4860::8888")), std::nullopt);  // IPv6 in IPv4 DB
  EXPECT_EQ(lookup->country(ip("9.9.9.9")), std::nullopt);
}

TEST(MaxmindCountryLookup, IgnoresRecordsWithoutATwoLetterCode) {
  for (const char* name :
       {"asn.mmdb", "country-names-only.mmdb", "country-three-letter.mmdb", "empty.mmdb"}) {
    SCOPED_TRACE(name);
    const auto lookup = openOrFail(kFixtures + "/" + name);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->country(ip("8.8.8.8")), std::nullopt);
    EXPECT_EQ(lookup->country(ip("2001:4860:4860::8888")), std::nullopt);
  }
}

TEST(MaxmindCountryLookup, ConcurrentLookupsAgree) {
  const auto lookup = openOrFail(kCountryDb);
  ASSERT_NE(lookup, nullptr);
  const std::vector<std::pair<boost::asio::ip::address, std::optional<std::string>>> cases = {
      {ip("114.114.114.114"), "CN"},  {ip("8.8.8.8"), "US"},
      {ip("2400:3200::1"), "CN"},     {ip("2001:4860:4860::8888"), "US"},
      {ip("10.1.2.3"), std::nullopt}, {ip("::ffff:77.88.8.8"), "RU"},
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const auto& [address, expected] = cases[(i + t) % cases.size()];
        if (lookup->country(address) != expected) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(MaxmindCountryLookup, OutlivesOtherHandlesAndReopens) {
  // Each open maps the file anew; closing one leaves the others working.
  auto first = openOrFail(kCountryDb);
  auto second = openOrFail(kCountryDb);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first.reset();
  EXPECT_EQ(second->country(ip("114.114.114.114")), "CN");
  for (int i = 0; i < 50; ++i) ASSERT_NE(openOrFail(kCountryDb), nullptr);
}

}  // namespace
}  // namespace orvan::engine
