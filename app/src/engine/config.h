#pragma once

#include <QString>

// Where the engine's files live in its home directory. Each path is formed once, at its
// first use, from Constants::homeDir, which must be set by then.
class Config {
 public:
  static const QString& configPath();  // the engine's base configuration, plain text
  static const QString& rulePath();    // the rule-mode template, encrypted
  static const QString& globalPath();  // the global-mode template, encrypted

  // Whether the base configuration exists in the home directory.
  static bool configFileExist();

 private:
  static const QString& homeFile(QString& cached, const char* name);

  static inline QString _configPath;
  static inline QString _rulePath;
  static inline QString _globalPath;
};
