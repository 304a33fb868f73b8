#include "engine/template_filler.h"

#include "app/app_error.h"

#include <QCoreApplication>
#include <QJsonValue>

#include <array>
#include <limits>

namespace {

enum class ValueKind { text, port };

struct Placeholder {
  const char* placeholder;
  const char* field;
  ValueKind kind;
};

// The order matters: replacement is sequential.
constexpr std::array<Placeholder, 7> placeholders{{
    {"11.11.11.11", "host", ValueKind::text},
    {"11111", "port", ValueKind::port},
    {"nmfxv_ovaqifon", "secret", ValueKind::text},
    {"placeholder-sni.orvan.test", "sni", ValueKind::text},
    {"22.22.22.22", "gpt_host", ValueKind::text},
    {"22222", "gpt_port", ValueKind::port},
    {"qpqqd_hsl_vmuhcfpe", "gpt_password", ValueKind::text},
}};

QString valueOf(const QJsonObject& service, const Placeholder& row) {
  const QString field = QLatin1String(row.field);
  const QJsonValue value = service.value(field);
  if (row.kind == ValueKind::text) {
    if (!value.isString()) {
      throw AppError(
          QCoreApplication::translate("Errors", "The server description has no text \"%1\"")
              .arg(field));
    }
    return escapeForQuotedString(value.toString());
  }
  constexpr qint64 notAnInteger = std::numeric_limits<qint64>::min();
  const qint64 port = value.toInteger(notAnInteger);
  if (port == notAnInteger) {
    throw AppError(
        QCoreApplication::translate("Errors", "The server description has no whole number \"%1\"")
            .arg(field));
  }
  return QString::number(port);
}

}  // namespace

QString escapeForQuotedString(const QString& value) {
  QString escaped;
  escaped.reserve(value.size());
  for (const QChar c : value) {
    const char16_t code = c.unicode();
    if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
      escaped += QLatin1Char('\\');
      escaped += c;
    } else if (code < 0x20 || code == 0x7F || code == 0x85 || code == 0x2028 || code == 0x2029 ||
               code == 0xFEFF) {
      // Control characters and every character a YAML reader takes for a line break
      // are written as escapes, so the value stays on its own line.
      escaped += QStringLiteral("\\u%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'));
    } else {
      escaped += c;
    }
  }
  return escaped;
}

QString fillTemplate(const QString& templateText, const QJsonObject& service) {
  if (service.isEmpty()) {
    return templateText;
  }
  // Every value is checked before the first replacement, so a bad description fills
  // nothing.
  std::array<QString, placeholders.size()> values;
  for (std::size_t i = 0; i < placeholders.size(); ++i) {
    values[i] = valueOf(service, placeholders[i]);
  }
  QString filled = templateText;
  for (std::size_t i = 0; i < placeholders.size(); ++i) {
    filled.replace(QLatin1String(placeholders[i].placeholder), values[i]);
  }
  return filled;
}
