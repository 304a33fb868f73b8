#include "state/preferences.h"

#include <QJsonDocument>
#include <QVariant>

namespace preferences {

namespace {

std::optional<QVariant> stored(const QSettings& store, const QString& key) {
  if (!store.contains(key)) {
    return std::nullopt;
  }
  return store.value(key);
}

std::optional<QJsonDocument> json(const QSettings& store, const QString& key) {
  const auto source = text(store, key);
  if (!source) {
    return std::nullopt;
  }
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(source->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    return std::nullopt;
  }
  return document;
}

}  // namespace

std::optional<QString> text(const QSettings& store, const QString& key) {
  const auto value = stored(store, key);
  if (!value || value->typeId() != QMetaType::QString) {
    return std::nullopt;
  }
  return value->toString();
}

std::optional<bool> flag(const QSettings& store, const QString& key) {
  const auto value = stored(store, key);
  if (!value) {
    return std::nullopt;
  }
  if (value->typeId() == QMetaType::Bool) {
    return value->toBool();
  }
  if (value->typeId() == QMetaType::QString) {
    const QString text = value->toString();
    if (text == QLatin1String("true")) {
      return true;
    }
    if (text == QLatin1String("false")) {
      return false;
    }
  }
  return std::nullopt;
}

std::optional<int> integer(const QSettings& store, const QString& key) {
  const auto value = stored(store, key);
  if (!value) {
    return std::nullopt;
  }
  // Text-based stores (the ini file on Linux) give numbers back as text.
  if (value->typeId() == QMetaType::Int || value->typeId() == QMetaType::LongLong) {
    return value->toInt();
  }
  if (value->typeId() == QMetaType::QString) {
    bool ok = false;
    const int number = value->toString().toInt(&ok);
    if (ok) {
      return number;
    }
  }
  return std::nullopt;
}

std::optional<QStringList> textList(const QSettings& store, const QString& key) {
  const auto value = stored(store, key);
  if (!value) {
    return std::nullopt;
  }
  if (value->typeId() == QMetaType::QStringList) {
    return value->toStringList();
  }
  // The ini format writes a list of one as a plain value.
  if (value->typeId() == QMetaType::QString) {
    return QStringList{value->toString()};
  }
  if (value->typeId() == QMetaType::QVariantList) {
    QStringList list;
    for (const QVariant& item : value->toList()) {
      if (item.typeId() != QMetaType::QString) {
        return std::nullopt;
      }
      list.append(item.toString());
    }
    return list;
  }
  return std::nullopt;
}

std::optional<QJsonObject> jsonObject(const QSettings& store, const QString& key) {
  const auto document = json(store, key);
  if (!document || !document->isObject()) {
    return std::nullopt;
  }
  return document->object();
}

std::optional<QJsonArray> jsonArray(const QSettings& store, const QString& key) {
  const auto document = json(store, key);
  if (!document || !document->isArray()) {
    return std::nullopt;
  }
  return document->array();
}

}  // namespace preferences
