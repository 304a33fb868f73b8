#include "backend/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// One value as compact JSON, with Qt's own escaping: written as a one-element array and
// unwrapped.
QByteArray jsonText(const QJsonValue& value) {
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

}  // namespace

OrderedJsonObject& OrderedJsonObject::add(const QString& key, const QJsonValue& value) {
  members_.append({key, value});
  return *this;
}

QByteArray OrderedJsonObject::toJson() const {
  QByteArray out = "{";
  for (qsizetype i = 0; i < members_.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += jsonText(members_[i].first);
    out += ':';
    out += jsonText(members_[i].second);
  }
  out += '}';
  return out;
}
