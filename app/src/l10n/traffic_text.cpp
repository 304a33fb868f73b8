#include "l10n/traffic_text.h"

#include <array>

namespace trafficText {

namespace {

QString upAndDown(const QString& up, const QString& down) {
  return QStringLiteral("↑ %1  ↓ %2").arg(up, down);
}

}  // namespace

QString amount(quint64 bytes) {
  if (bytes < 1000) {
    return QStringLiteral("%1 B").arg(bytes);
  }
  static constexpr std::array<const char*, 3> units{"KB", "MB", "GB"};
  double figure = static_cast<double>(bytes);
  for (std::size_t unit = 0; unit < units.size(); ++unit) {
    figure /= 1024.0;
    // Decided on the figure as shown: 999.96 KB would read "1000.0 KB".
    const QString shown = QString::number(figure, 'f', 1);
    if (shown.toDouble() < 1000.0 || unit + 1 == units.size()) {
      return shown + QLatin1Char(' ') + QLatin1String(units[unit]);
    }
  }
  return {};  // not reached: the last unit takes any figure
}

QString rate(quint64 bytesPerSecond) { return amount(bytesPerSecond) + QStringLiteral("/s"); }

QString rates(const SessionTraffic& traffic) {
  return upAndDown(rate(traffic.upRate), rate(traffic.downRate));
}

QString totals(const SessionTraffic& traffic, const AppLocalizations& texts) {
  return texts.thisSession() + QStringLiteral("  ") +
         upAndDown(amount(traffic.upTotal), amount(traffic.downTotal));
}

}  // namespace trafficText
