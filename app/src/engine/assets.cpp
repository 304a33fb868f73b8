/*
 * Finds shipped files by trying two places relative to the executable's directory, and reads them
 * whole. Every failure becomes an AppError whose translated text names the key.
 */
#include "engine/assets.h"

#include "app/app_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString Assets::path(const QString& key) {
  const QDir programDir(QCoreApplication::applicationDirPath());
  for (const QString& candidate :
       {programDir.filePath(key), programDir.filePath(QStringLiteral("../share/orvan/") + key)}) {
    // The first regular file wins, so a copy beside the executable shadows an installed one; a
    // directory with that name is skipped.
    if (QFileInfo(candidate).isFile()) {
      return QDir::cleanPath(candidate);
    }
  }
  return {};
}

QByteArray Assets::read(const QString& key) {
  const QString file = path(key);
  if (file.isEmpty()) {
    throw AppError(QCoreApplication::translate(
                       "Errors", "The application file %1 is missing; please reinstall Orvan")
                       .arg(key));
  }
  QFile asset(file);
  if (!asset.open(QIODevice::ReadOnly)) {
    throw AppError(QCoreApplication::translate("Errors", "Cannot read the application file %1: %2")
                       .arg(key, asset.errorString()));
  }
  QByteArray bytes = asset.readAll();
  // readAll does not report failure itself, so the device error is checked afterwards to avoid
  // returning a truncated file.
  if (asset.error() != QFileDevice::NoError) {
    throw AppError(QCoreApplication::translate("Errors", "Cannot read the application file %1: %2")
                       .arg(key, asset.errorString()));
  }
  return bytes;
}
