/*
 * Picks the controller secret for a run and hands it to the engine. The secret comes either from
 * the environment or from the system random source. withControllerSecret appends it as the last
 * line of the base configuration, and setStartConfiguration writes that text to a temporary file
 * beside the base and asks the engine to load it.
 */
#include "engine/controller_secret.h"

#include "engine/engine_channel.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QtGlobal>

#include <algorithm>
#include <array>

QByteArray newControllerSecret() {
  std::array<quint32, 8> words{};
  // Eight 32-bit words give 32 bytes, which become 64 hex characters.
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  return QByteArray(reinterpret_cast<const char*>(words.data()),
                    static_cast<qsizetype>(sizeof words))
      .toHex();
}

QByteArray controllerSecretForThisRun() {
  const QByteArray given = qgetenv("ORVAN_CONTROLLER_SECRET");
  if (given.isEmpty()) {
    return newControllerSecret();
  }
  const bool usable =
      given.size() >= 16 && given.size() <= 1024 &&
      std::all_of(given.begin(), given.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (!usable) {
    // Said without the value: whoever set it knows it, and a log must not.
    qWarning(
        "ORVAN_CONTROLLER_SECRET is not 16 to 1024 visible ASCII characters; a new secret is used");
    return newControllerSecret();
  }
  return given;
}

QByteArray withControllerSecret(QByteArray configuration, const QByteArray& secret) {
  // Makes "secret:" start its own line: for example, "a: 1" becomes "a: 1\nsecret: …\n"; an empty
  // configuration gets only the secret line.
  if (!configuration.isEmpty() && !configuration.endsWith('\n')) {
    configuration.append('\n');
  }
  configuration.append("secret: ").append(secret).append('\n');
  return configuration;
}

QCoro::Task<bool> setStartConfiguration(QString basePath, QByteArray secret) {
  QFile base(basePath);
  if (!base.open(QIODevice::ReadOnly)) {
    co_return false;
  }
  const QByteArray configuration = withControllerSecret(base.readAll(), secret);
  // Created for the owner alone (0600); removed when it goes out of scope below.
  QTemporaryFile start(QFileInfo(basePath).absolutePath() + QStringLiteral("/start-XXXXXX.yaml"));
  if (!start.open() || start.write(configuration) != configuration.size() || !start.flush()) {
    co_return false;
  }
  // Awaited while `start` is still in scope, so the file exists until the engine has answered.
  const bool taken = co_await EngineChannel::setConfig(start.fileName());
  co_return taken;
}
