// isCountryDatabase: the built Country.mmdb passes; everything that is not a MaxMind DB
// with country records fails, without crashing.
#include "route/country_database_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifndef ORVAN_COUNTRY_FIXTURES_DIR
#error "ORVAN_COUNTRY_FIXTURES_DIR comes from tools/country-db/CMakeLists.txt"
#endif

namespace orvan::engine {
namespace {

namespace fs = std::filesystem;

// Both paths come from the build: the database the build produces and the directory of fixture
// databases.
const std::string kCountryDb = ORVAN_COUNTRY_DB;
const std::string kFixtures = ORVAN_COUNTRY_FIXTURES_DIR;

// The file is opened at its end so tellg gives its size. If the open fails, the size is 0 and the
// result is an empty string, because seekg and read do nothing on a failed stream.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamsize size = in ? static_cast<std::streamsize>(in.tellg()) : 0;
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Writes `content` in binary form into `dir` and returns the full path for isCountryDatabase.
std::string writeFile(const fs::path& dir, const std::string& name, const std::string& content) {
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A fixed seed gives the same bytes on every run; each byte is the low 8 bits of a 32-bit draw.
std::string randomBytes(unsigned seed, std::size_t size) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// The byte sequence that the "metadata only" case cuts at, and that the marker case embeds in
// random bytes.
const std::string kMetadataMarker = "\xab\xcd\xefMaxMind.com";

// A scratch folder per test, removed afterwards.
class ScratchDir {
 public:
  // mkdtemp rewrites the XXXXXX in place. If it fails, path_ stays empty, and the tests assert it
  // is not empty before use.
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "orvan-country-check-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The check is made both with a reason pointer and without one, and both must pass.
TEST(CountryDatabaseCheck, BuiltDatabaseIsACountryDatabase) {
  std::string reason;
  EXPECT_TRUE(isCountryDatabase(kCountryDb, &reason)) << reason;
  EXPECT_TRUE(isCountryDatabase(kCountryDb));
}

// The result depends on the content, not on where the file lives.
TEST(CountryDatabaseCheck, CopyOfBuiltDatabaseIsACountryDatabase) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  EXPECT_TRUE(isCountryDatabase(writeFile(scratch.path(), "copy.mmdb", readAll(kCountryDb))));
}

// A database holding only IPv4 country records still counts as a country database.
TEST(CountryDatabaseCheck, IPv4OnlyCountryDatabaseCounts) {
  EXPECT_TRUE(isCountryDatabase(kFixtures + "/ipv4-country.mmdb"));
}

struct FalseCase {
  const char* name;
  // Makes the file to check (in `dir`, from the real database's bytes) and returns its path.
  std::string (*make)(const fs::path& dir, const std::string& real);
};

// Makes gtest print a failing case by its name.
void PrintTo(const FalseCase& c, std::ostream* os) { *os << c.name; }

// Every character that is not a letter or digit becomes '_', so "first 4 KiB" turns into
// "first_4_KiB".
std::string falseCaseName(const ::testing::TestParamInfo<FalseCase>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class CountryDatabaseCheckFalse : public ::testing::TestWithParam<FalseCase> {};

// The real file must exceed 100000 bytes so the truncation cases cut into actual content. A
// refusal must always come with a reason.
TEST_P(CountryDatabaseCheckFalse, IsNotACountryDatabase) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string real = readAll(kCountryDb);
  ASSERT_GT(real.size(), 100000u);
  const std::string path = GetParam().make(scratch.path(), real);
  std::string reason;
  EXPECT_FALSE(isCountryDatabase(path, &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(isCountryDatabase(path));
}

using Dir = const fs::path&;
using Real = const std::string&;

INSTANTIATE_TEST_SUITE_P(
    Files, CountryDatabaseCheckFalse,
    ::testing::Values(
        FalseCase{"missing", [](Dir d, Real) { return (d / "missing.mmdb").string(); }},
        FalseCase{"empty path", [](Dir, Real) { return std::string(); }},
        FalseCase{"directory", [](Dir d, Real) { return d.string(); }},
        FalseCase{"empty file", [](Dir d, Real) { return writeFile(d, "empty.mmdb", ""); }},
        FalseCase{"text file",
                  [](Dir d, Real) {
                    // A rule line, plain text with no database structure.
                    return writeFile(d, "rules.txt", "DOMAIN-SUFFIX,example.com,DIRECT\n");
                  }},
        FalseCase{"dev null", [](Dir, Real) { return std::string("/dev/null"); }},
        FalseCase{
            "truncated to half",
            [](Dir d, Real r) { return writeFile(d, "half.mmdb", r.substr(0, r.size() / 2)); }},
        FalseCase{
            "truncated by one byte",
            [](Dir d, Real r) { return writeFile(d, "short.mmdb", r.substr(0, r.size() - 1)); }},
        FalseCase{"first 4 KiB",
                  [](Dir d, Real r) { return writeFile(d, "head.mmdb", r.substr(0, 4096)); }},
        FalseCase{"metadata only",  // the tail from the marker on, without tree or data
                  [](Dir d, Real r) {
                    // rfind takes the last occurrence of the marker, so the file holds only the
                    // trailing metadata.
                    return writeFile(d, "meta.mmdb", r.substr(r.rfind(kMetadataMarker)));
                  }},
        FalseCase{"head cut off",
                  [](Dir d, Real r) { return writeFile(d, "tail.mmdb", r.substr(1000)); }},
        FalseCase{"random bytes",
                  [](Dir d, Real) { return writeFile(d, "random.mmdb", randomBytes(7, 65536)); }},
        FalseCase{"random bytes with a metadata marker",
                  [](Dir d, Real) {
                    // 8192 random bytes, then the marker, then 64 more random bytes: a marker
                    // alone must not be enough.
                    return writeFile(d, "marker.mmdb",
                                     randomBytes(11, 8192) + kMetadataMarker + randomBytes(13, 64));
                  }},
        FalseCase{"ASN database", [](Dir, Real) { return kFixtures + "/asn.mmdb"; }},
        FalseCase{"empty country database", [](Dir, Real) { return kFixtures + "/empty.mmdb"; }},
        FalseCase{"country names without codes",
                  [](Dir, Real) { return kFixtures + "/country-names-only.mmdb"; }},
        FalseCase{"three-letter codes",
                  [](Dir, Real) { return kFixtures + "/country-three-letter.mmdb"; }}),
    falseCaseName);

// Damage anywhere in a real database must not crash the check (the answer may go
// either way when only part of the tree or data is hit).
TEST(CountryDatabaseCheck, SurvivesDamagedDatabases) {
  // Forty rounds of damage, seeded with 42 so every run is the same. Each round overwrites 1 to
  // 4096 bytes from a random start, clipped at the end of the file. Only the absence of a crash is
  // required, so the result is discarded.
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string real = readAll(kCountryDb);
  ASSERT_GT(real.size(), 1000u);
  std::mt19937 rng(42);
  for (int round = 0; round < 40; ++round) {
    std::string damaged = real;
    const std::size_t start = rng() % damaged.size();
    const std::size_t length = 1 + rng() % 4096;
    for (std::size_t i = start; i < std::min(damaged.size(), start + length); ++i) {
      damaged[i] = static_cast<char>(rng());
    }
    const std::string path =
        writeFile(scratch.path(), "damaged-" + std::to_string(round) + ".mmdb", damaged);
    (void)isCountryDatabase(path);
    // Each damaged copy is removed straight away, so the scratch folder holds one at a time.
    fs::remove(path);
  }
  // The whole search tree overwritten: lookups hit garbage pointers.
  std::string noTree = real;
  for (std::size_t i = 0; i < noTree.size() / 2; ++i) noTree[i] = static_cast<char>(rng());
  (void)isCountryDatabase(writeFile(scratch.path(), "no-tree.mmdb", noTree));
  SUCCEED();
}

}  // namespace
}  // namespace orvan::engine
