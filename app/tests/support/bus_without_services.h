#pragma once

#include <QFile>
#include <QString>

// Writes the configuration of a session bus that offers no services and can start none
// (no service directories), for runs under `dbus-run-session --config-file=<path>` that
// must meet a desktop without a Secret Service. Returns false when it cannot be written.
inline bool writeBusWithoutServices(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  file.write(
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:tmpdir=/tmp</listen>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n");
  return file.error() == QFileDevice::NoError;
}
