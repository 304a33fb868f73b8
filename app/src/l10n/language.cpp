#include "l10n/language.h"

#include "state/profile.h"

const std::array<LanguageEntry, 2>& chooseableLanguages() {
  static const std::array<LanguageEntry, 2> entries{{
      {Language::zh_CN, QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("简体中文")},
      {Language::en_US, QLocale(QLocale::English, QLocale::UnitedStates),
       QStringLiteral("English")},
  }};
  return entries;
}

QLocale resolveAppLocale(const QLocale& system, const QString& choice) {
  const QString systemCode = QLocale::languageToCode(system.language());
  Profile::languageCode = systemCode;
  if (choice.isEmpty() || choice == systemCode) {
    return system;
  }
  // The supported locales in their order: English, then Chinese.
  for (const QLocale& supported : {QLocale(QLocale::English), QLocale(QLocale::Chinese)}) {
    if (QLocale::languageToCode(supported.language()) == choice) {
      Profile::languageCode = choice;
      return supported;
    }
  }
  return system;
}
