#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

// The texts the user sees, in Simplified Chinese or English. There are exactly two objects,
// one per language, shared by everything for the whole run. The English texts are the
// source texts in the code; the Chinese ones come from the Qt Linguist catalogue
// (translations/orvan_zh_CN.ts), compiled into the program.
class AppLocalizations {
 public:
  AppLocalizations(const AppLocalizations&) = delete;
  AppLocalizations& operator=(const AppLocalizations&) = delete;

  // "zh" or "en".
  [[nodiscard]] const QString& languageCode() const { return languageCode_; }
  [[nodiscard]] bool isChinese() const { return languageCode_ == QLatin1String("zh"); }

  // ---- product
  [[nodiscard]] QString appTitle() const;  // window title, application title, tray tooltip
  // The headline of the dialog of a start-up that failed; the reason follows it.
  [[nodiscard]] QString startFailed() const;

  // ---- connection
  [[nodiscard]] QString noValidServer() const;
  [[nodiscard]] QString getDeviceIdFailed() const;
  [[nodiscard]] QString confirm() const;

  // ---- tray menu
  [[nodiscard]] QString showWindow() const;
  [[nodiscard]] QString stopService() const;
  [[nodiscard]] QString startService() const;
  [[nodiscard]] QString chooseView() const;
  [[nodiscard]] QString exitApp() const;

  // ---- messages of the client's own services
  [[nodiscard]] QString keyringUnavailable() const;
  [[nodiscard]] QString setProxyByHand() const;
  [[nodiscard]] QString proxySettingsNotPutBack(const QString& reason) const;

  // ---- home page
  [[nodiscard]] QString stateConnected() const;
  [[nodiscard]] QString stateConnecting() const;
  [[nodiscard]] QString stateDisconnected() const;
  [[nodiscard]] QString stateDisconnecting() const;
  [[nodiscard]] QString stateError() const;
  [[nodiscard]] QString selectArea() const;
  [[nodiscard]] QString needDisconnect() const;
  [[nodiscard]] QString websiteNavigation() const;
  // Before the totals of the connection under way (home page, tray tooltip).
  [[nodiscard]] QString thisSession() const;

  // ---- home shell, splash and account header
  [[nodiscard]] QString homeTabTitle() const;  // the shell's title on the home tab
  [[nodiscard]] QString mineTabTitle() const;  // the shell's title on the account tab
  [[nodiscard]] QString homeTabLabel() const;  // the home item of the bottom navigation
  [[nodiscard]] QString mineTabLabel() const;  // the account item of the bottom navigation
  [[nodiscard]] QString userPrefix() const;    // before the user name in the account header

  // ---- read out by assistive technology
  [[nodiscard]] QString back() const;  // the back arrow of a pushed page

  // ---- area list
  [[nodiscard]] QString chooseArea() const;         // page title
  [[nodiscard]] QString globalMode() const;         // label of the global-routing switch
  [[nodiscard]] QString globalModeWarning() const;  // asked before global routing is switched on
  [[nodiscard]] QString cancel() const;  // second action of the confirmations and dialogs

  // ---- account page
  [[nodiscard]] QString switchAccount() const;   // header button and the login dialog's title
  [[nodiscard]] QString modifyPassword() const;  // button and the change-password dialog's title
  [[nodiscard]] QString resumeAccount() const;   // button that returns to the device's own account
  [[nodiscard]] QString upgrade()
      const;  // row and dialog title for a backend address typed by hand
  [[nodiscard]] QString contact() const;          // row opening the customer-service page
  [[nodiscard]] QString rememberMe() const;       // row and page title
  [[nodiscard]] QString languageSetting() const;  // row opening the language sheet
  [[nodiscard]] QString startup() const;          // launch-at-login row
  [[nodiscard]] QString connectAtStart() const;   // row: connect once the client has started
  [[nodiscard]] QString followSystem() const;     // language choice that follows the system
  [[nodiscard]] QString urlLabel() const;         // field label of the manual address
  [[nodiscard]] QString urlHint() const;          // field hint of the manual address
  [[nodiscard]] QString startupFailed() const;    // launch at login could not be changed
  // A manual address that cannot carry backend calls: plain http beyond this machine.
  [[nodiscard]] QString addressRefused() const;

  // ---- account dialogs
  [[nodiscard]] QString userNameLabel() const;          // login field label
  [[nodiscard]] QString userNameHint() const;           // login field hint
  [[nodiscard]] QString passwordLabel() const;          // login field label
  [[nodiscard]] QString passwordHint() const;           // login field hint
  [[nodiscard]] QString newPasswordLabel() const;       // change-password field label
  [[nodiscard]] QString newPasswordHint() const;        // change-password field hint
  [[nodiscard]] QString resumeAccountQuestion() const;  // return-to-device-account question
  // A backend "success" that named no account: nothing changed.
  [[nodiscard]] QString accountMissing() const;

  // The object for a locale's language: Chinese for "zh" (any region or script), English
  // for everything else.
  static const AppLocalizations& lookup(const QLocale& locale);
  static const AppLocalizations& chinese();
  static const AppLocalizations& english();

 private:
  explicit AppLocalizations(QString languageCode);

  // `source` in this object's language.
  [[nodiscard]] QString text(const char* source) const;
  // `source` in this object's language, for a source text that stands for more than one
  // Chinese text; `comment` tells them apart (the <comment> of its catalogue entry).
  [[nodiscard]] QString text(const char* source, const char* comment) const;
  // The same for an entry marked with QT_TRANSLATE_NOOP3 (which gives {source, comment}).
  struct Disambiguated {
    const char* source;
    const char* comment;
  };
  [[nodiscard]] QString text(Disambiguated entry) const {
    return text(entry.source, entry.comment);
  }

  QString languageCode_;
  QTranslator catalogue_;
};
