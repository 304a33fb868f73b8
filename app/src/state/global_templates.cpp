// Global: opening the shared state at start-up and the encrypted configuration templates.
#include "app/app_error.h"
#include "engine/assets.h"
#include "engine/config.h"
#include "state/global.h"
#include "state/profile.h"

#include <deploy_settings.h>
#include <QCoreApplication>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <span>

namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.constData()),
          static_cast<std::size_t>(data.size())};
}

QByteArray readHomeFile(const QString& filePath) {
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) {
    throw AppError(QCoreApplication::translate("Errors", "Cannot read %1: %2")
                       .arg(filePath, file.errorString()));
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    throw AppError(QCoreApplication::translate("Errors", "Cannot read %1: %2")
                       .arg(filePath, file.errorString()));
  }
  return bytes;
}

}  // namespace

QCoro::Task<> Global::init() {
  prefs = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                      QStringLiteral("Orvan"), QStringLiteral("orvan"));
  // The profile finishes on its own; screens wait for profileLoaded.
  [[maybe_unused]] auto profileLoading = Profile::init();
  co_await loadRuleData();
  co_await loadGlobalData();
}

QCoro::Task<> Global::loadRuleData() {
  ruleData = co_await decryptAES(Config::rulePath(), QStringLiteral("assets/rule.dat"));
}

QCoro::Task<> Global::loadGlobalData() {
  globalData = co_await decryptAES(Config::globalPath(), QStringLiteral("assets/global.dat"));
}

QCoro::Task<QString> Global::decryptAES(QString filePath, QString assetKey) {
  const bool fromHome = QFileInfo::exists(filePath);
  const QByteArray sealed = fromHome ? readHomeFile(filePath) : Assets::read(assetKey);
  if (sealed.isEmpty()) {
    co_return QString();
  }
  std::vector<std::uint8_t> plain;
  try {
    plain = encrypter().decrypt(bytesOf(sealed));
  } catch (const AssetCipherError& error) {
    throw AppError(QCoreApplication::translate("Errors", "%1 cannot be decrypted: %2")
                       .arg(fromHome ? filePath : assetKey, QString::fromUtf8(error.what())));
  }
  // Malformed UTF-8 becomes U+FFFD rather than failing.
  co_return QString::fromUtf8(reinterpret_cast<const char*>(plain.data()),
                              static_cast<qsizetype>(plain.size()));
}

QCoro::Task<bool> Global::encryptAES(QString text, QString filePath) {
  const std::vector<std::uint8_t> sealed = encrypter().encrypt(bytesOf(text.toUtf8()));
  // Written aside and renamed into place, so a crash never leaves half a template.
  QSaveFile file(filePath);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(reinterpret_cast<const char*>(sealed.data()),
                 static_cast<qint64>(sealed.size())) != static_cast<qint64>(sealed.size()) ||
      !file.commit()) {
    throw AppError(QCoreApplication::translate("Errors", "Cannot write %1: %2")
                       .arg(filePath, file.errorString()));
  }
  co_return true;
}
