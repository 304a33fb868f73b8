#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// A JSON object written with its members in the order they were added. QJsonObject sorts
// its keys, but the backend's bodies have a fixed member order (the registration body's
// signature sits between the device fields and the type).
class OrderedJsonObject {
 public:
  OrderedJsonObject& add(const QString& key, const QJsonValue& value);

  // Compact JSON text, UTF-8.
  [[nodiscard]] QByteArray toJson() const;

  [[nodiscard]] const QList<QPair<QString, QJsonValue>>& members() const { return members_; }

 private:
  QList<QPair<QString, QJsonValue>> members_;
};
