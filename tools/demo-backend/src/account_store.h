// Accounts, which account each device is bound to, and the devices' tokens. Every change is
// written to state.json at once, so a restarted backend knows every device and account it
// knew before (a client keeps its token across restarts of the backend, too).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvan::demo {

struct Session {
  std::string username;
  std::string token;
};

class AccountStore {
 public:
  // Loads `file` when it exists; throws when it exists and cannot be read, rather than
  // starting over and losing the accounts in it.
  explicit AccountStore(std::filesystem::path file);

  // An account the configuration names. One that exists already keeps its password: it may
  // have been changed through the API since.
  void addConfiguredAccount(const std::string& username, const std::string& password);

  // Registers `device` and issues it a new token (its older one stops working). A device
  // seen for the first time gets an account of its own and is bound to it; a known device
  // stays bound to the account it has, unless `toOwnAccount` binds it back to its own.
  Session registerDevice(const std::string& device, bool toOwnAccount,
                         std::chrono::seconds tokenLifetime);

  // The device a token was issued to, while the token is the device's latest and unexpired.
  std::optional<std::string> deviceOfToken(std::string_view token) const;

  // Binds a registered device to `username` when `password` is that account's, with a new
  // token. Accounts without a password (a device's own, until one is set) take no login.
  std::optional<Session> login(const std::string& device, const std::string& username,
                               const std::string& password, std::chrono::seconds tokenLifetime);

  // Sets the password of the account a registered device is bound to, with a new token.
  Session changePassword(const std::string& device, const std::string& password,
                         std::chrono::seconds tokenLifetime);

  // Whether the device has fetched the notice with this fingerprint.
  bool hasSeenNotice(const std::string& device, const std::string& fingerprint) const;
  void markNoticeSeen(const std::string& device, const std::string& fingerprint);

  // Every token of every device stops working now.
  void expireAllTokens();

 private:
  struct Account {
    std::string password;  // a password record (crypto.h); empty: no password, no login
    bool ownedByDevice = false;
  };
  struct Device {
    std::string ownAccount;
    std::string boundTo;
    std::string token;              // SHA-256 of the latest token
    std::int64_t tokenExpires = 0;  // seconds since the epoch
    std::string noticeSeen;         // fingerprint of the notice last fetched
  };

  Device& registered(const std::string& device);
  Session issueToken(const std::string& device, std::chrono::seconds tokenLifetime);
  std::string freeOwnAccountName(const std::string& device) const;
  void load();
  void save() const;

  std::filesystem::path file_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, Device> devices_;
  std::unordered_map<std::string, std::string> deviceByToken_;
};

}  // namespace orvan::demo
