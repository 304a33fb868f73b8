// Whether a file is a country database the engine can use for GEOIP rules.
#pragma once

#include <string>

namespace orvan::engine {

// True exactly when `path` opens as a MaxMind DB and its records carry country codes:
// at least one of a set of well-known public addresses (IPv4 and IPv6, all registries)
// has a two-letter country/iso_code (or registered_country/iso_code). The database type
// in the metadata is not trusted on its own. Missing files, other files, truncated or
// damaged databases and MaxMind DBs of another kind (ASN, empty) give false. Never throws.
bool isCountryDatabase(const std::string& path);

// The same; on false, `reason` (if given) says why.
bool isCountryDatabase(const std::string& path, std::string* reason);

}  // namespace orvan::engine
