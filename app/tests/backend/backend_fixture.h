#pragma once

#include "state/global.h"
#include "state/profile.h"
#include "support/demo_backend.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

// One data folder (and so one CA) for every stand-in a test program starts, trusted
// through ORVAN_EXTRA_CA_FILE before the first backend call; a fresh preferences file
// and a plain profile for each test.
class BackendFixture {
 public:
  BackendFixture() {
    // The first stand-in makes the CA; later ones in the same folder reuse it.
    DemoBackend first(1, {}, dataDir());
    qputenv("ORVAN_EXTRA_CA_FILE", first.caFile().toUtf8());
  }

  QString dataDir() const { return dataDir_.path(); }

  std::unique_ptr<DemoBackend> start(int listeners, const QJsonObject& config = {}) const {
    return std::make_unique<DemoBackend>(listeners, config, dataDir());
  }

  // A profile as after loading on a first start, pointed at `hosts`.
  void resetProfile(const QStringList& hosts) {
    preferences_ = std::make_unique<QTemporaryDir>();
    Global::prefs = std::make_unique<QSettings>(
        preferences_->filePath(QStringLiteral("orvan.conf")), QSettings::IniFormat);
    Profile::hostList = hosts;
    Profile::hostIndex = 0;
    Profile::hostsUnreachable = false;
    Profile::deviceId = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    Profile::platform = QStringLiteral("macos");
    Profile::languageCode = QStringLiteral("zh");
    Profile::token.clear();
    Profile::userName.clear();
    Profile::password.clear();
    Profile::appVersion = Profile::ruleVersion = Profile::globalVersion =
        QStringLiteral("20240101");
    Profile::viewList = {};
    Profile::promotion = {};
  }

 private:
  QTemporaryDir dataDir_;
  std::unique_ptr<QTemporaryDir> preferences_;
};

// An https base on a loopback port where nothing listens.
inline QString deadHost() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return QStringLiteral("https://127.0.0.1:%1").arg(probe.serverPort());
}
