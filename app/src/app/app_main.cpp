#include "app/app_main.h"

#include "app/app_error.h"
#include "app/window_fitting.h"
#include "app/window_manager.h"
#include "engine/assets.h"
#include "engine/config.h"
#include "engine/constants.h"
#include "engine/controller_secret.h"
#include "engine/engine_center.h"
#include "engine/engine_channel.h"
#include "state/global.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr int controllerPortBase = 10000;
constexpr int controllerPortSpan = 9999;  // 0..9998
// A port taken by another program makes the engine refuse it; a few draws find a free one.
constexpr int controllerAttempts = 5;

QString applicationDataDirectory() {
  const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (directory.isEmpty() || !QDir().mkpath(directory)) {
    throw AppError(
        QCoreApplication::translate("Errors", "Cannot create the folder for Orvan's data: %1")
            .arg(directory));
  }
  return directory;
}

void copyBaseConfigurationOnFirstRun() {
  if (Config::configFileExist()) {
    return;
  }
  const QByteArray text = Assets::read(QStringLiteral("assets/config.dat"));
  QSaveFile file(Config::configPath());
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    throw AppError(QCoreApplication::translate("Errors", "Cannot write %1: %2")
                       .arg(Config::configPath(), file.errorString()));
  }
}

}  // namespace

QString randomControllerAddress() {
  const int port = controllerPortBase +
                   static_cast<int>(QRandomGenerator::global()->bounded(controllerPortSpan));
  return QStringLiteral("127.0.0.1:%1").arg(port);
}

QCoro::Task<std::unique_ptr<MyApp>> appMain(AppHost host) {
  WindowManager& windowManager = *host.windowManager;
  Global::windowManager = &windowManager;
  // Errors of the steps below reach the user in the failed-start dialog: in the system's
  // language until the profile's own choice is known.
  Global::resolveLocale();

  // 3-4: the window sized, shown, focused, its close button intercepted.
  co_await adjustWindow(*host.channel, nullptr);
  if (host.showWindow) {
    windowManager.show();
    windowManager.focus();
  }
  windowManager.setPreventClose(true);

  // 5: the tray.
  if (host.initTray) {
    host.initTray();
  }

  // 6-9: the engine library, its home directory and its base configuration.
  EngineChannel::init();
  const std::optional<QString> engineHome = co_await EngineChannel::getHomeDir();
  Constants::homeDir =
      engineHome && !engineHome->isEmpty() ? *engineHome : applicationDataDirectory();
  co_await EngineChannel::setHomeDir(Constants::homeDir.value());
  copyBaseConfigurationOnFirstRun();

  // 10: preferences, profile and the two templates.
  co_await Global::init();

  // 11: the controller on a random local port.
  QString address;
  for (int attempt = 0; attempt < controllerAttempts && address.isEmpty(); ++attempt) {
    address = co_await EngineChannel::startRust(randomControllerAddress());
  }
  Constants::rustAddr = address;

  // 12-15: configuration, service, engine check. The start configuration locks the
  // controller to this process with a secret made for this run.
  Constants::controllerSecret = controllerSecretForThisRun();
  co_await setStartConfiguration(Config::configPath(), Constants::controllerSecret.value());
  co_await EngineChannel::startService();
  co_await EngineCenter::init();
  co_await EngineChannel::setVPNConfig();

  // 16: the interface root; 17: whatever an earlier run left in the system proxy goes.
  auto root = std::make_unique<MyApp>(windowManager, *host.channel, host.firstPage);
  co_await EngineCenter::clearStaleProxy();

  // 18: the host hears that the start has finished.
  co_await host.channel->invokeMethod(QStringLiteral("finishInit"));
  co_return root;
}
