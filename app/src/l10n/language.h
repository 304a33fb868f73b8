#pragma once

#include <QLocale>
#include <QString>

#include <array>

// The languages the user can choose explicitly, in the order the language sheet lists
// them. Each carries its locale and its name written in itself.
enum class Language { zh_CN, en_US };

struct LanguageEntry {
  Language value;
  QLocale locale;
  QString displayName;

  // "zh" or "en": what the preferences store keeps for the choice.
  [[nodiscard]] QString code() const { return QLocale::languageToCode(locale.language()); }
};

const std::array<LanguageEntry, 2>& chooseableLanguages();

// The application locale for the system's locale and the user's choice ("" follows the
// system, "zh", "en"); sets Profile::languageCode on the way. A choice this client never
// writes counts as following the system.
QLocale resolveAppLocale(const QLocale& system, const QString& choice);
