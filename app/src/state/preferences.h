#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

// Typed reads of the preferences store. A value of the wrong kind, or JSON text that does
// not decode to the expected kind, counts as absent.
namespace preferences {

std::optional<QString> text(const QSettings& store, const QString& key);
std::optional<int> integer(const QSettings& store, const QString& key);
// A yes/no value, stored as a boolean or (read back from an ini file) as "true" / "false".
std::optional<bool> flag(const QSettings& store, const QString& key);
std::optional<QStringList> textList(const QSettings& store, const QString& key);
std::optional<QJsonObject> jsonObject(const QSettings& store, const QString& key);
std::optional<QJsonArray> jsonArray(const QSettings& store, const QString& key);

}  // namespace preferences
