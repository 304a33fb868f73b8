// Enumerates a legacy GeoIP country database (GeoIP.dat, GeoIPv6.dat) range by range
// and prints one "CIDR<TAB>CC" line per network that carries a country.
//
// The legacy format is a binary trie; a lookup with the *_gl functions reports the prefix
// length of the leaf it ended in. Starting at the lowest address and stepping to the
// first address past each leaf visits every leaf exactly once, so the walk is complete
// and ends after at most one step per leaf. Neighbouring leaves with the same country
// are joined into one range, and each range is written as the fewest CIDRs covering it.
//
// Usage: country-db-ranges [--ipv4 GeoIP.dat] [--ipv6 GeoIPv6.dat] --output ranges.tsv

#include <GeoIP.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

__extension__ typedef unsigned __int128 U128;

// Codes in the legacy data that name no country: unknown, anonymous proxy, satellite
// provider, other, and the two region-wide blocks (Asia/Pacific, Europe). They get no
// record, as in MaxMind's later country databases.
bool isCountryCode(const char* code) {
  if (code == nullptr || std::strlen(code) != 2) return false;
  if (code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z') return false;
  static const std::set<std::string> kNotCountries = {"A1", "A2", "O1", "AP", "EU"};
  return kNotCountries.count(code) == 0;
}

struct Stats {
  std::uint64_t leaves = 0;
  std::uint64_t ranges = 0;
  std::uint64_t cidrs = 0;
  std::uint64_t skippedLeaves = 0;   // leaves with no country (unknown or not a country)
  std::uint64_t excludedRanges = 0;  // IPv6 ranges wholly in the space that IPv4 takes
  std::set<std::string> codes;
};

// ---- IPv4 ----

// The id and prefix length of the leaf that holds `pos`. libGeoIP answers nothing for
// the all-zero address, so that one is asked through its neighbour: the two share a leaf
// unless the leaf is a single address, which then counts as unknown.
int leafV4(GeoIP* gi, std::uint32_t pos, int* netmask) {
  GeoIPLookup gl{};
  const int id = GeoIP_id_by_ipnum_gl(gi, pos == 0 ? 1UL : pos, &gl);
  *netmask = gl.netmask;
  if (pos == 0 && gl.netmask == 32) return 0;
  return id;
}

void writeV4Cidrs(std::FILE* out, std::uint32_t first, std::uint32_t last, const char* code,
                  Stats& stats) {
  std::uint64_t start = first;
  const std::uint64_t end = static_cast<std::uint64_t>(last) + 1;  // exclusive
  while (start < end) {
    int bits = 0;  // host bits of the largest aligned block that fits
    while (bits < 32 && (start & ((std::uint64_t{1} << (bits + 1)) - 1)) == 0 &&
           start + (std::uint64_t{1} << (bits + 1)) <= end) {
      ++bits;
    }
    const std::uint32_t a = htonl(static_cast<std::uint32_t>(start));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    std::fprintf(out, "%s/%d\t%s\n", text, 32 - bits, code);
    ++stats.cidrs;
    start += std::uint64_t{1} << bits;
  }
}

bool walkV4(GeoIP* gi, std::FILE* out, Stats& stats) {
  std::uint64_t pos = 0;
  const std::uint64_t end = std::uint64_t{1} << 32;
  int pendingId = -1;  // the range being joined, -1 for none
  std::uint32_t pendingFirst = 0, pendingLast = 0;
  auto flush = [&] {
    if (pendingId < 0) return;
    const char* code = GeoIP_code_by_id(pendingId);
    writeV4Cidrs(out, pendingFirst, pendingLast, code, stats);
    ++stats.ranges;
    stats.codes.insert(code);
    pendingId = -1;
  };
  while (pos < end) {
    int netmask = 0;
    const int id = leafV4(gi, static_cast<std::uint32_t>(pos), &netmask);
    if (netmask < 1 || netmask > 32 || id < 0 || id >= static_cast<int>(GeoIP_num_countries())) {
      std::fprintf(stderr, "country-db-ranges: bad IPv4 leaf at %llu (netmask %d, id %d)\n",
                   static_cast<unsigned long long>(pos), netmask, id);
      return false;
    }
    ++stats.leaves;
    const std::uint64_t hostMask = (std::uint64_t{1} << (32 - netmask)) - 1;
    const std::uint64_t last = pos | hostMask;  // the leaf's last address
    if (!isCountryCode(GeoIP_code_by_id(id))) {
      ++stats.skippedLeaves;
      flush();
    } else if (id == pendingId && pendingLast + std::uint64_t{1} == pos) {
      pendingLast = static_cast<std::uint32_t>(last);
    } else {
      flush();
      pendingId = id;
      pendingFirst = static_cast<std::uint32_t>(pos);
      pendingLast = static_cast<std::uint32_t>(last);
    }
    pos = last + 1;  // strictly greater than pos: the walk always moves on
  }
  flush();
  return true;
}

// ---- IPv6 ----

U128 toU128(const in6_addr& a) {
  U128 v = 0;
  for (unsigned char byte : a.s6_addr) v = (v << 8) | byte;
  return v;
}

in6_addr fromU128(U128 v) {
  in6_addr a{};
  for (int i = 15; i >= 0; --i) {
    a.s6_addr[i] = static_cast<unsigned char>(v & 0xff);
    v >>= 8;
  }
  return a;
}

U128 prefixFirst(const char* text) {
  in6_addr a{};
  inet_pton(AF_INET6, text, &a);
  return toU128(a);
}

struct Interval {
  U128 first;
  U128 last;
};

// IPv6 space that the MMDB gives to IPv4: the IPv4 subtree itself (::/96) and the
// networks the writer aliases to it (IPv4-mapped, Teredo, 6to4). IPv4 data comes
// from GeoIP.dat only.
std::vector<Interval> excludedV6() {
  struct Net {
    const char* first;
    int prefix;
  };
  const Net nets[] = {{"::", 96}, {"::ffff:0:0", 96}, {"2001::", 32}, {"2002::", 16}};
  std::vector<Interval> out;
  for (const Net& n : nets) {
    const U128 first = prefixFirst(n.first);
    const U128 hostMask = (U128{1} << (128 - n.prefix)) - 1;
    out.push_back({first, first | hostMask});
  }
  return out;
}

void writeV6Cidrs(std::FILE* out, U128 first, U128 last, const char* code, Stats& stats) {
  // `last` is inclusive: it may be the top address, where an exclusive bound would wrap.
  U128 start = first;
  for (;;) {
    int bits = 0;  // host bits of the largest aligned block at `start` that ends by `last`
    while (bits < 128) {
      const int next = bits + 1;
      const U128 mask = next == 128 ? ~U128{0} : (U128{1} << next) - 1;
      if ((start & mask) != 0 || mask > last - start) break;
      bits = next;
    }
    const in6_addr a = fromU128(start);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &a, text, sizeof text);
    std::fprintf(out, "%s/%d\t%s\n", text, 128 - bits, code);
    ++stats.cidrs;
    const U128 blockLast = start | (bits == 128 ? ~U128{0} : (U128{1} << bits) - 1);
    if (blockLast >= last) return;
    start = blockLast + 1;
  }
}

// Returns whether any part of the range was written.
bool writeV6Range(std::FILE* out, U128 first, U128 last, const char* code,
                  const std::vector<Interval>& excluded, Stats& stats) {
  // Cut the excluded intervals (sorted, disjoint) out of [first, last].
  U128 from = first;
  bool written = false;
  for (const Interval& ex : excluded) {
    if (ex.last < from || ex.first > last) continue;
    if (ex.first > from) {
      writeV6Cidrs(out, from, ex.first - 1, code, stats);
      written = true;
    }
    if (ex.last >= last) return written;
    from = ex.last + 1;
  }
  writeV6Cidrs(out, from, last, code, stats);
  return true;
}

// As leafV4, for IPv6.
int leafV6(GeoIP* gi, U128 pos, int* netmask) {
  GeoIPLookup gl{};
  const int id = GeoIP_id_by_ipnum_v6_gl(gi, fromU128(pos == 0 ? U128{1} : pos), &gl);
  *netmask = gl.netmask;
  if (pos == 0 && gl.netmask == 128) return 0;
  return id;
}

bool walkV6(GeoIP* gi, std::FILE* out, Stats& stats) {
  std::vector<Interval> excluded = excludedV6();
  std::sort(excluded.begin(), excluded.end(),
            [](const Interval& a, const Interval& b) { return a.first < b.first; });
  U128 pos = 0;
  bool pending = false;
  int pendingId = 0;
  U128 pendingFirst = 0, pendingLast = 0;
  auto flush = [&] {
    if (!pending) return;
    const char* code = GeoIP_code_by_id(pendingId);
    if (writeV6Range(out, pendingFirst, pendingLast, code, excluded, stats)) {
      ++stats.ranges;
      stats.codes.insert(code);
    } else {
      ++stats.excludedRanges;
    }
    pending = false;
  };
  for (;;) {
    int netmask = 0;
    const int id = leafV6(gi, pos, &netmask);
    if (netmask < 1 || netmask > 128 || id < 0 || id >= static_cast<int>(GeoIP_num_countries())) {
      std::fprintf(stderr, "country-db-ranges: bad IPv6 leaf (netmask %d, id %d)\n", netmask, id);
      return false;
    }
    ++stats.leaves;
    const U128 hostMask = netmask == 128 ? U128{0} : (U128{1} << (128 - netmask)) - 1;
    const U128 last = pos | hostMask;
    if (!isCountryCode(GeoIP_code_by_id(id))) {
      ++stats.skippedLeaves;
      flush();
    } else if (pending && id == pendingId && pendingLast + 1 == pos) {
      pendingLast = last;
    } else {
      flush();
      pending = true;
      pendingId = id;
      pendingFirst = pos;
      pendingLast = last;
    }
    if (last == ~U128{0}) break;  // the top of the space: done
    pos = last + 1;               // strictly greater than pos: the walk always moves on
  }
  flush();
  return true;
}

GeoIP* openEdition(const char* path, unsigned char wanted) {
  GeoIP* gi = GeoIP_open(path, GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  if (gi == nullptr) {
    std::fprintf(stderr, "country-db-ranges: cannot open %s\n", path);
    return nullptr;
  }
  if (GeoIP_database_edition(gi) != wanted) {
    std::fprintf(stderr, "country-db-ranges: %s is edition %d, expected %d\n", path,
                 GeoIP_database_edition(gi), wanted);
    GeoIP_delete(gi);
    return nullptr;
  }
  // Teredo support rewrites 2001::/32 addresses before the lookup; the walk needs the
  // trie as it is.
  GeoIP_enable_teredo(gi, 0);
  return gi;
}

void report(const char* what, const char* path, const Stats& s) {
  char leftToV4[64] = "";
  if (s.excludedRanges > 0) {
    std::snprintf(leftToV4, sizeof leftToV4, " (%llu more left to IPv4)",
                  static_cast<unsigned long long>(s.excludedRanges));
  }
  std::fprintf(stderr,
               "country-db-ranges: %s %s: %llu leaves (%llu without a country), %llu ranges%s, "
               "%llu CIDRs, %zu countries\n",
               what, path, static_cast<unsigned long long>(s.leaves),
               static_cast<unsigned long long>(s.skippedLeaves),
               static_cast<unsigned long long>(s.ranges), leftToV4,
               static_cast<unsigned long long>(s.cidrs), s.codes.size());
}

}  // namespace

int main(int argc, char** argv) {
  const char* v4Path = nullptr;
  const char* v6Path = nullptr;
  const char* outPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--ipv4") {
      v4Path = argv[++i];
    } else if (i + 1 < argc && arg == "--ipv6") {
      v6Path = argv[++i];
    } else if (i + 1 < argc && arg == "--output") {
      outPath = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--ipv4 GeoIP.dat] [--ipv6 GeoIPv6.dat] --output ranges.tsv\n",
                   argv[0]);
      return 2;
    }
  }
  if (outPath == nullptr || (v4Path == nullptr && v6Path == nullptr)) {
    std::fprintf(stderr, "country-db-ranges: need --output and at least one database\n");
    return 2;
  }

  std::FILE* out = std::fopen(outPath, "w");
  if (out == nullptr) {
    std::fprintf(stderr, "country-db-ranges: cannot write %s: %s\n", outPath, std::strerror(errno));
    return 1;
  }
  bool ok = true;
  if (v4Path != nullptr) {
    GeoIP* gi = openEdition(v4Path, GEOIP_COUNTRY_EDITION);
    Stats stats;
    ok = gi != nullptr && walkV4(gi, out, stats);
    if (ok) report("IPv4", v4Path, stats);
    if (gi != nullptr) GeoIP_delete(gi);
  }
  if (ok && v6Path != nullptr) {
    GeoIP* gi = openEdition(v6Path, GEOIP_COUNTRY_EDITION_V6);
    Stats stats;
    ok = gi != nullptr && walkV6(gi, out, stats);
    if (ok) report("IPv6", v6Path, stats);
    if (gi != nullptr) GeoIP_delete(gi);
  }
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::remove(outPath);
    return 1;
  }
  return 0;
}
