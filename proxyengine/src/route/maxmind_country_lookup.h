// Country lookups in a MaxMind DB (e.g. assets/Country.mmdb), for GEOIP rules.
#pragma once

#include "route/country_lookup.h"

#include <boost/asio/ip/address.hpp>
#include <memory>
#include <optional>
#include <string>

struct MMDB_s;

namespace orvan::engine {

// An opened MaxMind DB. Lookups only read the mapped file, so one instance serves any
// number of threads at once. The code comes from country/iso_code, or from
// registered_country/iso_code when the record has no country.
class MaxmindCountryLookup final : public CountryLookup {
 public:
  // Null when the file cannot be opened as a MaxMind DB; `error` (if given) then says why.
  static std::shared_ptr<const MaxmindCountryLookup> open(const std::string& path,
                                                          std::string* error = nullptr);

  ~MaxmindCountryLookup() override;
  MaxmindCountryLookup(const MaxmindCountryLookup&) = delete;
  MaxmindCountryLookup& operator=(const MaxmindCountryLookup&) = delete;

  // IPv4-mapped IPv6 addresses are looked up as the IPv4 address they carry.
  std::optional<std::string> country(const boost::asio::ip::address& address) const override;

  // The database's metadata database_type, e.g. "Orvan-Country".
  const std::string& databaseType() const { return databaseType_; }

 private:
  explicit MaxmindCountryLookup(std::unique_ptr<MMDB_s> db);

  std::unique_ptr<MMDB_s> db_;
  std::string databaseType_;
};

}  // namespace orvan::engine
