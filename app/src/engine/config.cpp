/*
 * Joins Constants::homeDir with a fixed file name once per path, keeping the result in the given
 * static string so later calls return the same reference.
 */
#include "engine/config.h"

#include "engine/constants.h"

#include <QFileInfo>

const QString& Config::homeFile(QString& cached, const char* name) {
  // An empty cache means not yet formed; homeDir is read only at that moment.
  if (cached.isEmpty()) {
    cached = Constants::homeDir.value() + QLatin1Char('/') + QLatin1String(name);
  }
  return cached;
}

const QString& Config::configPath() { return homeFile(_configPath, "config.dat"); }

const QString& Config::rulePath() { return homeFile(_rulePath, "rule.dat"); }

const QString& Config::globalPath() { return homeFile(_globalPath, "global.dat"); }

bool Config::configFileExist() { return QFileInfo(configPath()).isFile(); }
