/*
 * Keeps accounts and devices in two ordered maps, plus a hash map from token digest to device id,
 * and mirrors both maps to the state file. The constructor loads the file once. Every method that
 * changes state ends by writing the whole state back through save(), either directly or through
 * issueToken(). registered() creates a device and its own account the first time the device is
 * seen, and the session methods all go through it, so any device they name exists afterwards. A
 * token is handed out in plain only once and is kept only as its SHA-256 digest.
 */
#include "account_store.h"

#include "crypto.h"
#include "data_dir.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace orvan::demo {

using nlohmann::ordered_json;

namespace {

// Wall-clock seconds since the epoch, the unit tokenExpires is stored in.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

AccountStore::AccountStore(std::filesystem::path file) : file_(std::move(file)) { load(); }

void AccountStore::addConfiguredAccount(const std::string& username, const std::string& password) {
  // A name already present, whether loaded from the state file or added earlier, is left untouched
  // and nothing is written.
  if (accounts_.contains(username)) return;
  accounts_[username] = Account{passwordRecord(password), false};
  save();
}

Session AccountStore::registerDevice(const std::string& device, bool toOwnAccount,
                                     std::chrono::seconds tokenLifetime) {
  Device& record = registered(device);
  // A first-time device already has boundTo equal to its own account, so this line only changes a
  // device that logged into another account.
  if (toOwnAccount) record.boundTo = record.ownAccount;
  return issueToken(device, tokenLifetime);
}

std::optional<std::string> AccountStore::deviceOfToken(std::string_view token) const {
  // Only digests of tokens are kept, in memory and in the state file.
  const std::string digest = sha256Hex(token);
  const auto found = deviceByToken_.find(digest);
  if (found == deviceByToken_.end()) return std::nullopt;
  const Device& record = devices_.at(found->second);
  // Besides naming a device, the digest must still be that device's current one, and an expired
  // token is refused even though its entry stays in the map. Example: a token issued at second
  // 1000 with a lifetime of 3600 stores 4600 and is refused from second 4600 on.
  if (record.token != digest || record.tokenExpires <= now()) return std::nullopt;
  return found->second;
}

std::optional<Session> AccountStore::login(const std::string& device, const std::string& username,
                                           const std::string& password,
                                           std::chrono::seconds tokenLifetime) {
  const auto account = accounts_.find(username);
  // An unknown name and a wrong password give the same empty result, and in both cases the
  // device's binding is left unchanged.
  if (account == accounts_.end() || !passwordMatches(account->second.password, password))
    return std::nullopt;
  // Rebinds before issuing, so the returned session carries the new username; the save in
  // issueToken persists both changes.
  registered(device).boundTo = username;
  return issueToken(device, tokenLifetime);
}

Session AccountStore::changePassword(const std::string& device, const std::string& password,
                                     std::chrono::seconds tokenLifetime) {
  // Changes whichever account the device is bound to, its own or a configured one. at() throws if
  // boundTo names no account, which load() rules out for stored devices.
  accounts_.at(registered(device).boundTo).password = passwordRecord(password);
  return issueToken(device, tokenLifetime);
}

bool AccountStore::hasSeenNotice(const std::string& device, const std::string& fingerprint) const {
  const auto found = devices_.find(device);
  // An unknown device counts as having seen no notice.
  return found != devices_.end() && found->second.noticeSeen == fingerprint;
}

void AccountStore::markNoticeSeen(const std::string& device, const std::string& fingerprint) {
  registered(device).noticeSeen = fingerprint;
  save();
}

void AccountStore::expireAllTokens() {
  const std::int64_t moment = now();
  // min keeps tokens that had already expired at their earlier time instead of moving their expiry
  // to now.
  for (auto& [id, record] : devices_) record.tokenExpires = std::min(record.tokenExpires, moment);
  save();
}

AccountStore::Device& AccountStore::registered(const std::string& device) {
  const auto found = devices_.find(device);
  if (found != devices_.end()) return found->second;
  // The new account starts with no password. Nothing is saved here: each caller saves afterwards,
  // directly or through issueToken().
  const std::string own = freeOwnAccountName(device);
  accounts_[own] = Account{{}, true};
  return devices_[device] = Device{own, own, {}, 0, {}};
}

Session AccountStore::issueToken(const std::string& device, std::chrono::seconds tokenLifetime) {
  Device& record = registered(device);
  // Drops the previous digest so the old token no longer resolves; for a new device this erases
  // the empty digest, which finds nothing.
  deviceByToken_.erase(record.token);
  // The caller gets this plain token once; only its digest reaches the maps and the disk.
  const std::string token = randomHex(32);
  record.token = sha256Hex(token);
  record.tokenExpires = now() + tokenLifetime.count();
  deviceByToken_[record.token] = device;
  save();
  return Session{record.boundTo, token};
}

// "u" and the first hex digits of the device id's MD5: stable for a device, so a device
// that loses its state here comes back as the same user. A clash (with another device or
// a configured name) takes more digits.
std::string AccountStore::freeOwnAccountName(const std::string& device) const {
  // Example: if u plus the first 8 hex digits is taken, the loop tries 9 digits, then 10, up to
  // the whole digest, and only then appends -2, -3 and so on.
  const std::string digest = md5Hex(device);
  for (std::size_t digits = 8; digits <= digest.size(); ++digits) {
    std::string name = "u" + digest.substr(0, digits);
    if (!accounts_.contains(name)) return name;
  }
  for (int suffix = 2;; ++suffix) {
    std::string name = "u" + digest + "-" + std::to_string(suffix);
    if (!accounts_.contains(name)) return name;
  }
}

void AccountStore::load() {
  // A missing file is a fresh start with no accounts or devices.
  if (!std::filesystem::exists(file_)) return;
  const auto text = readFile(file_);
  // Parsing without exceptions turns bad JSON into a discarded value and an unreadable file into
  // null; both fail the object check below.
  const auto json = text ? ordered_json::parse(*text, nullptr, false) : ordered_json(nullptr);
  if (!json.is_object())
    throw std::runtime_error(file_.string() + " is not readable state; move it away to start over");
  try {
    // Accounts are read before devices so that the binding check below can find them.
    for (const auto& [name, account] : json.at("accounts").items())
      accounts_[name] =
          Account{account.at("password").get<std::string>(), account.at("device").get<bool>()};
    for (const auto& [id, device] : json.at("devices").items()) {
      Device record{device.at("own_account").get<std::string>(),
                    device.at("bound_to").get<std::string>(), device.at("token").get<std::string>(),
                    device.at("token_expires").get<std::int64_t>(),
                    device.at("notice_seen").get<std::string>()};
      if (!accounts_.contains(record.ownAccount) || !accounts_.contains(record.boundTo))
        throw std::runtime_error("device " + id + " is bound to an unknown account");
      // A device saved before it ever got a token has an empty digest, which is kept out of the
      // lookup map.
      if (!record.token.empty()) deviceByToken_[record.token] = id;
      devices_[id] = std::move(record);
    }
  } catch (const std::exception& error) {
    // Missing members and wrong value types throw from at() and get(); they are rewrapped here
    // with the file name.
    throw std::runtime_error(file_.string() + " is not readable state (" + error.what() +
                             "); move it away to start over");
  }
}

void AccountStore::save() const {
  ordered_json accounts = ordered_json::object();
  // The whole state is rebuilt on every save; std::map iteration writes the keys sorted by name.
  for (const auto& [name, account] : accounts_)
    accounts[name] = {{"password", account.password}, {"device", account.ownedByDevice}};
  ordered_json devices = ordered_json::object();
  for (const auto& [id, record] : devices_)
    devices[id] = {{"own_account", record.ownAccount},
                   {"bound_to", record.boundTo},
                   {"token", record.token},
                   {"token_expires", record.tokenExpires},
                   {"notice_seen", record.noticeSeen}};
  const ordered_json state{{"accounts", accounts}, {"devices", devices}};
  // Mode 0600 because the file holds password records and token digests.
  writeFileAtomically(file_, state.dump(2) + "\n", 0600);
}

}  // namespace orvan::demo
