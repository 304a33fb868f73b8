#include "route/country_database_check.h"

#include "route/maxmind_country_lookup.h"

#include <array>

namespace orvan::engine {

namespace {

// Public resolvers and anycast addresses with long-stable allocations, spread over the
// registries, so any real country database has a record for some of them.
constexpr std::array kProbeAddresses = {
    "8.8.8.8",               // Google, ARIN
    "1.1.1.1",               // Cloudflare/APNIC
    "9.9.9.9",               // Quad9
    "208.67.222.222",        // OpenDNS
    "114.114.114.114",       // 114DNS, CN
    "223.5.5.5",             // AliDNS, CN
    "77.88.8.8",             // Yandex, RIPE
    "200.160.0.8",           // NIC.br, LACNIC
    "196.216.2.1",           // AFRINIC
    "2001:4860:4860::8888",  // Google
    "2606:4700:4700::1111",  // Cloudflare
    "2400:3200::1",          // AliDNS
    "2a02:6b8::feed:0ff",    // Yandex
};

}  // namespace

bool isCountryDatabase(const std::string& path) { return isCountryDatabase(path, nullptr); }

bool isCountryDatabase(const std::string& path, std::string* reason) {
  try {
    std::string error;
    const auto lookup = MaxmindCountryLookup::open(path, &error);
    if (!lookup) {
      if (reason != nullptr) *reason = error;
      return false;
    }
    for (const char* text : kProbeAddresses) {
      boost::system::error_code ec;
      const auto address = boost::asio::ip::make_address(text, ec);
      if (!ec && lookup->country(address)) return true;
    }
    if (reason != nullptr) {
      *reason = path + ": a MaxMind DB (" + lookup->databaseType() +
                ") without country codes for well-known addresses";
    }
    return false;
  } catch (...) {
    if (reason != nullptr) *reason = path + ": unexpected error";
    return false;
  }
}

}  // namespace orvan::engine
