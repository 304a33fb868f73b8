#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <limits>
#include <optional>

// An answer of the service backend: the HTTP status and the body, parsed as JSON when the
// answer declares a JSON content type and kept as text otherwise.
struct BackendAnswer {
  int status = 0;
  bool isJson = false;
  QJsonDocument json;
  QString text;
  QByteArray raw;  // the body as received

  // Whether the body is a JSON object (a candidate envelope).
  [[nodiscard]] bool hasObject() const { return isJson && json.isObject(); }
  [[nodiscard]] QJsonObject object() const { return hasObject() ? json.object() : QJsonObject(); }

  // The envelope's "code" when it is a whole number; anything else (missing, text, a
  // fraction) gives no code.
  [[nodiscard]] std::optional<qint64> code() const {
    const QJsonValue value = object().value(QStringLiteral("code"));
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    const qint64 number = value.toInteger(none);
    if (!value.isDouble() || number == none) {
      return std::nullopt;
    }
    return number;
  }

  [[nodiscard]] bool hasCode(qint64 expected) const { return code() == expected; }

  // An answer the client makes itself to refuse a backend "success" it cannot use: an
  // envelope with a code no backend success has and `message` for the user.
  static BackendAnswer refusal(const QString& message) {
    BackendAnswer answer;
    answer.status = 200;
    answer.isJson = true;
    answer.json = QJsonDocument(
        QJsonObject{{QStringLiteral("code"), refusedCode}, {QStringLiteral("message"), message}});
    answer.raw = answer.json.toJson(QJsonDocument::Compact);
    return answer;
  }
  static constexpr int refusedCode = -1;
  [[nodiscard]] QJsonObject data() const {
    return object().value(QStringLiteral("data")).toObject();
  }
};
