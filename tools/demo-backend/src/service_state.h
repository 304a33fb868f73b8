// What every listener of one backend shares: the configuration, the accounts and the admin
// token. The backend runs on one thread, so the listeners reach it without locks.
#pragma once

#include "account_store.h"
#include "config.h"

#include <string>

namespace orvan::demo {

struct ServiceState {
  ServiceState(Config initial, AccountStore store, std::string token)
      : accounts(std::move(store)), adminToken(std::move(token)) {
    applyConfig(std::move(initial));
  }

  // A new configuration brings its accounts into being; accounts never go away with one.
  void applyConfig(Config next) {
    config = std::move(next);
    for (const auto& account : config.accounts)
      accounts.addConfiguredAccount(account.username, account.password);
  }

  Config config;
  AccountStore accounts;
  std::string adminToken;
};

}  // namespace orvan::demo
