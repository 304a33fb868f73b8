#include "state/profile.h"

#include "engine/engine_channel.h"
#include "platform/credential_store.h"
#include "platform/device_id.h"
#include "state/global.h"
#include "state/preferences.h"

#include <deploy_settings.h>

#include <QCoreApplication>

namespace {

QString fromDeploy(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString versionOrInitial(const QSettings& store, const QString& key) {
  const QString stored = preferences::text(store, key).value_or(QString());
  return stored.isEmpty() ? QString::fromLatin1(Profile::initialVersion) : stored;
}

}  // namespace

void Profile::resetHostList() {
  hostList.clear();
  // A developer's backend (the local stand-in) replaces the deployment's.
  const QString developmentBackend = qEnvironmentVariable("ORVAN_BACKEND_URL");
  hostList.append(developmentBackend.isEmpty() ? fromDeploy(deploy::backendUrl)
                                               : developmentBackend);
}

QString Profile::trimRight(const QString& text) {
  qsizetype end = text.size();
  while (end > 0) {
    const QChar c = text.at(end - 1);
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n') && c != QLatin1Char(' ')) {
      break;
    }
    --end;
  }
  return text.left(end);
}

QCoro::Task<> Profile::init() {
  const QSettings& store = *Global::prefs;

  // 1-2: the backend hosts, at once, before anything waits.
  hostList = preferences::textList(store, QStringLiteral("hostlist")).value_or(QStringList());
  if (hostList.isEmpty()) {
    resetHostList();
  }
  hostIndex = preferences::integer(store, QStringLiteral("hostIndex")).value_or(0);
  if (hostIndex < 0 || hostIndex >= hostList.size()) {
    hostIndex = 0;
  }

  // 3: the device identifier.
  const QString engineDeviceDir = (co_await EngineChannel::getHomeDir()).value_or(QString());
  if (engineDeviceDir.isEmpty()) {
    const QString identifier = machineIdentifier();
    deviceId = identifier.isEmpty() ? QString() : trimRight(identifier);
  }

  // 4: launch at login mirrors the facility, never a stored flag.
  launchAtLogin =
      createLaunchAtLogin(QStringLiteral("orvan"), QCoreApplication::applicationFilePath());
  startupRun = launchAtLogin->isEnabled();

  // 5-11: the persisted values.
  platform = fromDeploy(deploy::platform);
  language = preferences::text(store, QStringLiteral("language")).value_or(QString());
  connectAtStart = preferences::flag(store, QStringLiteral("connectAtStart")).value_or(false);
  token = co_await loadSecret(QStringLiteral("token"));
  appVersion = versionOrInitial(store, QStringLiteral("appVersion"));
  ruleVersion = versionOrInitial(store, QStringLiteral("ruleVersion"));
  globalVersion = versionOrInitial(store, QStringLiteral("globalVersion"));
  userName = preferences::text(store, QStringLiteral("userName")).value_or(QString());
  password = co_await loadSecret(QStringLiteral("password"));
  if (const auto stored = preferences::jsonObject(store, QStringLiteral("promotion"))) {
    promotion = *stored;
  }
  viewList = preferences::jsonArray(store, QStringLiteral("viewList")).value_or(QJsonArray());

  profileLoaded = true;
}

QCoro::Task<QString> Profile::loadSecret(QString key) {
  const CredentialResult stored = co_await CredentialStore::read(key);
  QSettings& store = *Global::prefs;
  if (stored.status == CredentialResult::Status::ok) {
    // A copy an older client left in the preferences file is stale and in the clear.
    if (store.contains(key)) {
      store.remove(key);
      store.sync();
    }
    co_return stored.value;
  }
  // Older clients kept the secret in the preferences file: move it into the credential
  // store once, and drop the old key only when the move succeeded, so nothing is lost.
  const std::optional<QString> legacy = preferences::text(store, key);
  if (stored.status == CredentialResult::Status::unavailable) {
    reportCredentialStoreFailure();
    co_return legacy.value_or(QString());
  }
  if (!legacy) {
    co_return QString();
  }
  const CredentialResult moved = co_await CredentialStore::write(key, *legacy);
  if (moved.status == CredentialResult::Status::ok) {
    store.remove(key);
    store.sync();
  } else {
    reportCredentialStoreFailure();
  }
  co_return *legacy;
}

QCoro::Task<> Profile::storeSecret(QString key, QString value) {
  if (key == QLatin1String("token")) {
    token = value;
  } else if (key == QLatin1String("password")) {
    password = value;
  }
  const CredentialResult written = co_await CredentialStore::write(key, value);
  if (written.status != CredentialResult::Status::ok) {
    reportCredentialStoreFailure();
  }
}

void Profile::reportCredentialStoreFailure() {
  if (_credentialFailureReported) {
    return;
  }
  _credentialFailureReported = true;
  Global::showToast(Global::texts().keyringUnavailable());
}
