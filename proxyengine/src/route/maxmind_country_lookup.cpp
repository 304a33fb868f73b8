#include "route/maxmind_country_lookup.h"

#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvan::engine {

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The two-letter code under <map>/iso_code, upper-cased.
std::optional<std::string> isoCode(MMDB_entry_s* entry, const char* map) {
  MMDB_entry_data_s data{};
  if (MMDB_get_value(entry, &data, map, "iso_code", nullptr) != MMDB_SUCCESS) return {};
  if (!data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING || data.data_size != 2 ||
      data.utf8_string == nullptr) {
    return {};
  }
  std::string code(data.utf8_string, 2);
  for (char& c : code) {
    if (!isAsciiLetter(c)) return {};
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

}  // namespace

std::shared_ptr<const MaxmindCountryLookup> MaxmindCountryLookup::open(const std::string& path,
                                                                       std::string* error) {
  auto fail = [error](std::string message) -> std::shared_ptr<const MaxmindCountryLookup> {
    if (error != nullptr) *error = std::move(message);
    return nullptr;
  };
  try {
    // MMDB_open would block on a FIFO and fail late on a directory: only regular files.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      return fail(path + ": " + (ec ? ec.message() : std::string("not a regular file")));
    }
    auto db = std::make_unique<MMDB_s>();
    std::memset(db.get(), 0, sizeof(MMDB_s));
    errno = 0;
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, db.get());
    const int openErrno = errno;
    if (status != MMDB_SUCCESS) {
      std::string message = path + ": " + MMDB_strerror(status);
      if (status == MMDB_IO_ERROR && openErrno != 0) {
        message += std::string(" (") + std::strerror(openErrno) + ")";
      }
      return fail(std::move(message));
    }
    // From here on the destructor closes the database.
    std::shared_ptr<const MaxmindCountryLookup> lookup(new MaxmindCountryLookup(std::move(db)));
    return lookup;
  } catch (const std::exception& e) {
    return fail(path + ": " + e.what());
  } catch (...) {
    return fail(path + ": unexpected error");
  }
}

MaxmindCountryLookup::MaxmindCountryLookup(std::unique_ptr<MMDB_s> db) : db_(std::move(db)) {
  if (db_->metadata.database_type != nullptr) databaseType_ = db_->metadata.database_type;
}

MaxmindCountryLookup::~MaxmindCountryLookup() {
  if (db_) MMDB_close(db_.get());
}

std::optional<std::string> MaxmindCountryLookup::country(
    const boost::asio::ip::address& address) const {
  try {
    sockaddr_storage storage{};
    if (address.is_v4() || (address.is_v6() && address.to_v6().is_v4_mapped())) {
      const auto v4 = address.is_v4() ? address.to_v4()
                                      : boost::asio::ip::make_address_v4(
                                            boost::asio::ip::v4_mapped_t{}, address.to_v6());
      auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
      sin->sin_family = AF_INET;
      const auto bytes = v4.to_bytes();
      std::memcpy(&sin->sin_addr, bytes.data(), bytes.size());
    } else {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
      sin6->sin6_family = AF_INET6;
      const auto bytes = address.to_v6().to_bytes();
      std::memcpy(&sin6->sin6_addr, bytes.data(), bytes.size());
    }
    int mmdbError = MMDB_SUCCESS;
    MMDB_lookup_result_s result =
        MMDB_lookup_sockaddr(db_.get(), reinterpret_cast<const sockaddr*>(&storage), &mmdbError);
    // An IPv6 address in an IPv4-only database, or a corrupt tree: not in the data.
    if (mmdbError != MMDB_SUCCESS || !result.found_entry) return {};
    if (auto code = isoCode(&result.entry, "country")) return code;
    return isoCode(&result.entry, "registered_country");
  } catch (...) {
    return {};
  }
}

}  // namespace orvan::engine
