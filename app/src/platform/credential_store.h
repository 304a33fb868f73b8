#pragma once

#include <QCoroTask>
#include <QString>

// The operating system's secure credential store (Secret Service on Linux, the login
// keychain on macOS), through QtKeychain. Items belong to the service "orvan"; keys are
// the item names ("token", "password").
struct CredentialResult {
  enum class Status {
    ok,           // read: the item was found; write/remove: done
    notFound,     // read or remove: there is no such item
    unavailable,  // the store could not be used (no Secret Service, locked, denied)
  };
  Status status = Status::unavailable;
  QString value;         // the secret, for a successful read
  QString errorMessage;  // the store's own words, for unavailable
};

class CredentialStore {
 public:
  static QCoro::Task<CredentialResult> read(QString key);
  static QCoro::Task<CredentialResult> write(QString key, QString value);
  static QCoro::Task<CredentialResult> remove(QString key);
};
