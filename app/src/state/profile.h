#pragma once

#include "platform/launch_at_login.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>

// What describes the user and the device: the persisted preferences, the credentials, the
// device identifier and the backend host list. Plain fields, read and written on the event
// loop; a writer sets the field first and then persists it, so the field is the authority
// during a run.
class Profile {
 public:
  static inline QSizeF windowSize;
  static inline double heightRatio = 1.0;
  static inline QString language;      // "" follows the system
  static inline QString languageCode;  // the effective language, sent as Accept-Language
  static inline bool profileLoaded = false;
  static inline bool startupRun = false;
  static inline bool connectAtStart = false;  // connect once the home page has its data
  static inline QStringList hostList;
  static inline int hostIndex = 0;
  static inline bool hostsUnreachable = false;
  static inline QString token;
  static inline QString deviceId;
  static inline QString platform;
  static inline QString appVersion;
  static inline QString ruleVersion;
  static inline QString globalVersion;
  static inline QString userName;
  static inline QString password;
  static inline QString viewCode;
  static inline QString viewName;
  static inline QJsonObject promotion;
  static inline QJsonArray viewList;

  // The launch-at-login facility, set up by init.
  static inline std::unique_ptr<LaunchAtLogin> launchAtLogin;

  // Version reported for a template or the app that was never upgraded.
  static constexpr const char* initialVersion = "20240101";

  // Loads every persisted value. The host list and index are set before the first
  // suspension; profileLoaded turns true at the end.
  static QCoro::Task<> init();

  // The host list holding only the built-in backend base URL (not persisted here).
  static void resetHostList();

  // `text` without its trailing run of "\r", "\n" and " " (tabs and other white space
  // stay).
  static QString trimRight(const QString& text);

  // Stores the token or password ("token", "password") in the credential store after
  // setting the field. If the store cannot be used, the value lives in memory for this
  // run, the user hears about it once, and it is never written anywhere else.
  static QCoro::Task<> storeSecret(QString key, QString value);

 private:
  static QCoro::Task<QString> loadSecret(QString key);
  static void reportCredentialStoreFailure();

  static inline bool _credentialFailureReported = false;
};
