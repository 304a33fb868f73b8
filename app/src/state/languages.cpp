// Global: the language choice, the application locale and the active text set.
#include "l10n/language.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/tray_look.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// Qt's own texts for its built-in controls (context menus of text fields, standard
// buttons), and the client's own messages raised below the screens (errors of the system
// proxy, the credential store, the engine and the start-up), in the language of the
// application locale.
void installToolkitTexts(const QLocale& locale) {
  static QTranslator toolkit;
  static QTranslator messages;
  if (QCoreApplication::instance() == nullptr) {
    return;
  }
  QCoreApplication::removeTranslator(&toolkit);
  QCoreApplication::removeTranslator(&messages);
  if (locale.language() != QLocale::Chinese) {
    return;
  }
  if (toolkit.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                   QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&toolkit);
  }
  if (messages.load(QStringLiteral(":/i18n/orvan_zh_CN.qm"))) {
    QCoreApplication::installTranslator(&messages);
  }
}

}  // namespace

void Global::resolveLocale() {
  const bool wasChinese = l10n().isChinese();
  appLocale = resolveAppLocale(QLocale::system(), Profile::language);
  installToolkitTexts(appLocale);
  // Widgets that are not pages (the shell's bar) relabel themselves on LanguageChange,
  // whether or not Qt's own catalogue was swapped above.
  if (wasChinese != l10n().isChinese() && QCoreApplication::instance() != nullptr) {
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::LanguageChange));
  }
}

void Global::changeLocalization(const AppLocalizations& texts) {
  const bool changed =
      localizations == nullptr || localizations->languageCode() != texts.languageCode();
  localizations = &texts;
  Profile::languageCode = texts.languageCode();
  if (!changed) {
    return;
  }
  if (appWindow) {
    appWindow->setWindowTitle(texts.appTitle());
  }
  showConnectionInTray();
  trayNeedsRebuild = true;
}

void Global::setLanguage(const QString& choice) {
  Profile::language = choice;
  if (prefs) {
    prefs->setValue(QStringLiteral("language"), choice);
  }
  setState();
  resolveLocale();
}
