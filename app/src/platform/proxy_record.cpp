#include "platform/proxy_record.h"

#include "app/app_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <memory>

namespace {

constexpr QLatin1String idKey("id");
constexpr QLatin1String setterKey("setter");
constexpr QLatin1String snapshotKey("snapshot");
constexpr QLatin1String cleanOnlyKey("cleanOnly");

}  // namespace

QString defaultProxyRecordPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/system-proxy-record.json");
}

std::optional<ProxyRecord> readProxyRecord(const QString& path) {
  QFile file(path);
  if (!file.exists()) {
    return std::nullopt;
  }
  ProxyRecord record{QString(), QString(), QJsonObject(), true};
  if (!file.open(QIODevice::ReadOnly)) {
    return record;
  }
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  const QJsonObject object = document.object();
  if (!object.value(setterKey).isString() || !object.value(snapshotKey).isObject()) {
    return record;
  }
  record.id = object.value(idKey).toString();
  record.setter = object.value(setterKey).toString();
  record.snapshot = object.value(snapshotKey).toObject();
  record.cleanOnly = object.value(cleanOnlyKey).toBool();
  return record;
}

void writeProxyRecord(const QString& path, const ProxyRecord& record) {
  const QJsonObject object{{idKey, record.id},
                           {setterKey, record.setter},
                           {snapshotKey, record.snapshot},
                           {cleanOnlyKey, record.cleanOnly}};
  const QByteArray text = QJsonDocument(object).toJson();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  // The permissions are set on the temporary file before anything is in it, so the
  // user's proxy addresses and user names are never readable by others, not even briefly.
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(text) == text.size() && file.commit();
  if (!written) {
    throw AppError(
        QCoreApplication::translate("SystemProxy", "Cannot save the proxy settings to %1: %2")
            .arg(path, file.errorString()));
  }
}

void removeProxyRecord(const QString& path) { QFile::remove(path); }

QString newProxyRecordId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

std::unique_ptr<QLockFile> proxyRecordLock(const QString& recordPath) {
  QDir().mkpath(QFileInfo(recordPath).absolutePath());
  auto lock = std::make_unique<QLockFile>(recordPath + QStringLiteral(".lock"));
  // A restore with slow tools may hold it for long: only a holder that died frees it early.
  lock->setStaleLockTime(0);
  return lock;
}

QCoro::Task<> putBackProxyRecord(ProxyRecord record, SystemProxy& inUse) {
  std::unique_ptr<SystemProxy> named;
  if (!record.setter.isEmpty() && record.setter != inUse.name()) {
    named = createSystemProxyNamed(record.setter);
    if (!named) {
      throw AppError(QCoreApplication::translate(
                         "SystemProxy",
                         "The saved proxy settings were made by the %1 setter, which this "
                         "system does not have.")
                         .arg(record.setter));
    }
  }
  SystemProxy& setter = named ? *named : inUse;
  if (record.cleanOnly) {
    co_await setter.clean();
  } else {
    co_await setter.restore(record.snapshot);
  }
}
