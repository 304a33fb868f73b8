// Maps an address to its ISO 3166 country code for GEOIP rules.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>

namespace orvan::engine {

class CountryLookup {
 public:
  virtual ~CountryLookup() = default;
  // Upper-case two-letter code, or nothing when the address is not in the data.
  virtual std::optional<std::string> country(const boost::asio::ip::address& address) const = 0;
};

}  // namespace orvan::engine
