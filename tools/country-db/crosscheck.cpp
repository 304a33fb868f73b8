// Checks a built country MMDB against the legacy GeoIP data it was made from: looks up
// pseudo-random addresses (fixed seed) in both, and the first and last address of every
// network in the ranges file the MMDB was written from, and reports every disagreement.
//
// Usage: country-db-crosscheck GeoIP.dat GeoIPv6.dat ranges.tsv Country.mmdb [samples]
//
// The expected answer for an address is libGeoIP's code when it names a country, and no
// record otherwise (unknown, A1/A2/O1 and the AP/EU region blocks). IPv6 samples avoid the
// networks that the MMDB maps to its IPv4 data (::/96, ::ffff:0:0/96, 2001::/32,
// 2002::/16). Networks the writer treats as reserved must have no record either.

#include <GeoIP.h>
#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

bool isCountryCode(const char* code) {
  if (code == nullptr || std::strlen(code) != 2) return false;
  const std::string c = code;
  return c != "--" && c != "A1" && c != "A2" && c != "O1" && c != "AP" && c != "EU";
}

std::string mmdbCountry(MMDB_s* db, const sockaddr* sa) {
  int gaiError = 0, mmdbError = 0;
  MMDB_lookup_result_s r = MMDB_lookup_sockaddr(db, sa, &mmdbError);
  (void)gaiError;
  if (mmdbError != MMDB_SUCCESS) return "<error>";
  if (!r.found_entry) return "";
  MMDB_entry_data_s data;
  if (MMDB_get_value(&r.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS ||
      !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) {
    return "<bad record>";
  }
  return std::string(data.utf8_string, data.data_size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s GeoIP.dat GeoIPv6.dat ranges.tsv Country.mmdb [samples]\n",
                 argv[0]);
    return 2;
  }
  const long samples = argc > 5 ? std::atol(argv[5]) : 1000000;
  GeoIP* v4 = GeoIP_open(argv[1], GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  GeoIP* v6 = GeoIP_open(argv[2], GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  if (v4 == nullptr || v6 == nullptr) {
    std::fprintf(stderr, "country-db-crosscheck: cannot open the GeoIP data\n");
    return 1;
  }
  GeoIP_enable_teredo(v6, 0);
  MMDB_s db;
  if (int e = MMDB_open(argv[4], MMDB_MODE_MMAP, &db); e != MMDB_SUCCESS) {
    std::fprintf(stderr, "country-db-crosscheck: %s: %s\n", argv[4], MMDB_strerror(e));
    return 1;
  }

  std::mt19937_64 rng(20191224);
  long mismatches = 0, withCountry = 0, checked = 0, v6WithCountry = 0, boundaries = 0;
  // `expected` comes from `source`, `got` from the other side.
  auto compare = [&](const char* text, const std::string& expected, const std::string& got,
                     const char* source = "GeoIP", const char* other = "MMDB") {
    ++checked;
    if (!expected.empty()) ++withCountry;
    if (!expected.empty() && std::strchr(text, ':') != nullptr) ++v6WithCountry;
    if (expected == got) return;
    if (++mismatches <= 20) {
      std::fprintf(stderr, "mismatch %s: %s '%s', %s '%s'\n", text, source, expected.c_str(), other,
                   got.c_str());
    }
  };

  for (long i = 0; i < samples; ++i) {
    const std::uint32_t ip = static_cast<std::uint32_t>(rng());
    const char* code = GeoIP_country_code_by_ipnum(v4, ip);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    compare(text, isCountryCode(code) ? code : "",
            mmdbCountry(&db, reinterpret_cast<const sockaddr*>(&sa)));
  }

  // IPv6: global unicast (2000::/3), with the top 32 bits drawn from the ranges the
  // registries hand out so that most samples land in allocated space.
  for (long i = 0; i < samples; ++i) {
    std::uint64_t hi = rng(), lo = rng();
    const std::uint32_t top = static_cast<std::uint32_t>(hi >> 32);
    const std::uint32_t first = 0x20010200, last = 0x2c0fffff;
    hi = (static_cast<std::uint64_t>(first + top % (last - first + 1)) << 32) | (hi & 0xffffffffu);
    if ((hi >> 32) == 0x20010000u || (hi >> 48) == 0x2002u) continue;  // Teredo, 6to4
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    for (int b = 0; b < 8; ++b) {
      sa.sin6_addr.s6_addr[b] = static_cast<unsigned char>(hi >> (56 - 8 * b));
      sa.sin6_addr.s6_addr[8 + b] = static_cast<unsigned char>(lo >> (56 - 8 * b));
    }
    const char* code = GeoIP_country_code_by_ipnum_v6(v6, sa.sin6_addr);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &sa.sin6_addr, text, sizeof text);
    compare(text, isCountryCode(code) ? code : "",
            mmdbCountry(&db, reinterpret_cast<const sockaddr*>(&sa)));
  }

  // Every network in the ranges file: its first and last address.
  std::FILE* ranges = std::fopen(argv[3], "r");
  if (ranges == nullptr) {
    std::fprintf(stderr, "country-db-crosscheck: cannot read %s\n", argv[3]);
    return 1;
  }
  char line[128];
  while (std::fgets(line, sizeof line, ranges) != nullptr) {
    char network[64], expected[8];
    int prefix = 0;
    if (std::sscanf(line, "%63[^/]/%d\t%7s", network, &prefix, expected) != 3) continue;
    ++boundaries;
    if (std::strchr(network, ':') == nullptr) {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      inet_pton(AF_INET, network, &sa.sin_addr);
      const std::uint32_t first = ntohl(sa.sin_addr.s_addr);
      const std::uint32_t hostMask = prefix == 0 ? 0xffffffffu : (1u << (32 - prefix)) - 1;
      for (std::uint32_t ip : {first, first | hostMask}) {
        sa.sin_addr.s_addr = htonl(ip);
        const char* code = GeoIP_country_code_by_ipnum(v4, ip);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
        compare(text, isCountryCode(code) ? code : "<not a country>", expected, "GeoIP",
                "ranges file");
        compare(text, expected, mmdbCountry(&db, reinterpret_cast<const sockaddr*>(&sa)),
                "ranges file", "MMDB");
      }
    } else {
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      inet_pton(AF_INET6, network, &sa.sin6_addr);
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {  // the last address: set the host bits
          for (int bit = prefix; bit < 128; ++bit) {
            sa.sin6_addr.s6_addr[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
          }
        }
        const char* code = GeoIP_country_code_by_ipnum_v6(v6, sa.sin6_addr);
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &sa.sin6_addr, text, sizeof text);
        compare(text, isCountryCode(code) ? code : "<not a country>", expected, "GeoIP",
                "ranges file");
        compare(text, expected, mmdbCountry(&db, reinterpret_cast<const sockaddr*>(&sa)),
                "ranges file", "MMDB");
      }
    }
  }
  std::fclose(ranges);

  std::printf(
      "country-db-crosscheck: %ld checks (%ld with a country, %ld of them IPv6; %ld networks' "
      "ends), %ld mismatches\n",
      checked, withCountry, v6WithCountry, boundaries, mismatches);
  MMDB_close(&db);
  GeoIP_delete(v4);
  GeoIP_delete(v6);
  return mismatches == 0 && v6WithCountry > 0 && boundaries > 0 ? 0 : 1;
}
