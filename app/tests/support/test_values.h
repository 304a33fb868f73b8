#pragma once

// Small values many client tests build alike.

#include "support/peer_process.h"

#include <QJsonObject>
#include <QString>

// One entry of the area list as the backend sends it.
inline QJsonObject area(const char* code, const char* name) {
  return {{QStringLiteral("code"), QString::fromUtf8(code)},
          {QStringLiteral("name"), QString::fromUtf8(name)}};
}

// A key of GNOME's proxy settings as `gsettings get` prints it, read in another process
// as any application would.
inline QString gnomeProxySetting(const QString& key,
                                 const QString& schema = QStringLiteral("org.gnome.system.proxy")) {
  QByteArray out;
  runCommand(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key}, {}, &out);
  return QString::fromUtf8(out).trimmed();
}
