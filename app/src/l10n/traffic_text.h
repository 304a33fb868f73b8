#pragma once

#include "l10n/app_localizations.h"
#include "state/session_traffic.h"

#include <QString>
#include <QtGlobal>

// Amounts of traffic as the user reads them, in both languages alike: B, KB, MB and GB,
// counted in 1024s as the operating systems' own traffic monitors do; whole bytes, and one
// decimal from KB on. The unit is the smallest one whose figure stays below 1000, so a
// figure never needs more than three digits before its point and a line keeps its width.
namespace trafficText {

// "0 B", "512 B", "1.5 KB", "35.0 MB".
QString amount(quint64 bytes);
// The same per second: "35.0 MB/s".
QString rate(quint64 bytesPerSecond);
// The session's rates: "↑ 1.2 MB/s  ↓ 35.0 MB/s".
QString rates(const SessionTraffic& traffic);
// The session's totals after their label: "This session  ↑ 12.3 MB  ↓ 456.7 MB".
QString totals(const SessionTraffic& traffic, const AppLocalizations& texts);

}  // namespace trafficText
