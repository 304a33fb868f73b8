#include "l10n/app_localizations.h"

#include <QCoreApplication>

namespace {

constexpr const char* catalogueContext = "AppLocalizations";

}  // namespace

AppLocalizations::AppLocalizations(QString languageCode) : languageCode_(std::move(languageCode)) {
  if (isChinese() && !catalogue_.load(QStringLiteral(":/i18n/orvan_zh_CN.qm"))) {
    qFatal("the Chinese text catalogue is missing from the program");
  }
}

const AppLocalizations& AppLocalizations::chinese() {
  static const AppLocalizations instance(QStringLiteral("zh"));
  return instance;
}

const AppLocalizations& AppLocalizations::english() {
  static const AppLocalizations instance(QStringLiteral("en"));
  return instance;
}

const AppLocalizations& AppLocalizations::lookup(const QLocale& locale) {
  return locale.language() == QLocale::Chinese ? chinese() : english();
}

QString AppLocalizations::text(const char* source) const {
  if (!isChinese()) {
    return QString::fromUtf8(source);
  }
  const QString translated = catalogue_.translate(catalogueContext, source);
  return translated.isEmpty() ? QString::fromUtf8(source) : translated;
}

QString AppLocalizations::text(const char* source, const char* comment) const {
  if (!isChinese()) {
    return QString::fromUtf8(source);
  }
  const QString translated = catalogue_.translate(catalogueContext, source, comment);
  return translated.isEmpty() ? QString::fromUtf8(source) : translated;
}

// The product title is the one text whose English form is not the source of its Chinese.
QString AppLocalizations::appTitle() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Orvan"));
}

QString AppLocalizations::startFailed() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Orvan could not start."));
}

QString AppLocalizations::noValidServer() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "No valid server"));
}

QString AppLocalizations::getDeviceIdFailed() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Get device id failed."));
}

QString AppLocalizations::confirm() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "OK"));
}

QString AppLocalizations::showWindow() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Show window"));
}

QString AppLocalizations::stopService() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Stop service"));
}

QString AppLocalizations::startService() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Start service"));
}

QString AppLocalizations::chooseView() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Choose view"));
}

QString AppLocalizations::exitApp() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Exit app"));
}

QString AppLocalizations::keyringUnavailable() const {
  return text(QT_TRANSLATE_NOOP(
      "AppLocalizations",
      "The system keyring is not available: your sign-in is kept only until Orvan quits."));
}

QString AppLocalizations::setProxyByHand() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations",
                                "This desktop's proxy settings cannot be changed by Orvan: set "
                                "applications to use 127.0.0.1:7890 (HTTP or SOCKS5)."));
}

QString AppLocalizations::proxySettingsNotPutBack(const QString& reason) const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations",
                                "Your proxy settings from before could not be put back: %1 "
                                "Orvan tries again at its next start."))
      .arg(reason);
}

// ---- home page

QString AppLocalizations::stateConnected() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Connected"));
}

QString AppLocalizations::stateConnecting() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Connecting"));
}

QString AppLocalizations::stateDisconnected() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Disconnected"));
}

QString AppLocalizations::stateDisconnecting() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Disconnecting"));
}

QString AppLocalizations::stateError() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Wrong"));
}

QString AppLocalizations::selectArea() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Select area"));
}

QString AppLocalizations::needDisconnect() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Need disconnect the VPN"));
}

QString AppLocalizations::websiteNavigation() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Website navigation"));
}

QString AppLocalizations::thisSession() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "This session"));
}

// ---- home shell, splash and account header
// "Home" and "Mine" each stand for two Chinese texts: the shell's title and the navigation
// label.
QString AppLocalizations::homeTabTitle() const {
  return text(QT_TRANSLATE_NOOP3("AppLocalizations", "Home", "tab title"));
}

QString AppLocalizations::mineTabTitle() const {
  return text(QT_TRANSLATE_NOOP3("AppLocalizations", "Mine", "tab title"));
}

QString AppLocalizations::homeTabLabel() const {
  return text(QT_TRANSLATE_NOOP3("AppLocalizations", "Home", "tab label"));
}

QString AppLocalizations::mineTabLabel() const {
  return text(QT_TRANSLATE_NOOP3("AppLocalizations", "Mine", "tab label"));
}

QString AppLocalizations::userPrefix() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "User: "));
}

QString AppLocalizations::chooseArea() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Choose area"));
}

QString AppLocalizations::globalMode() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Global"));
}

QString AppLocalizations::globalModeWarning() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations",
                                "Speed will slow because of global modal, Are you sure?"));
}

QString AppLocalizations::cancel() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Cancel"));
}

QString AppLocalizations::switchAccount() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Switch"));
}

QString AppLocalizations::modifyPassword() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "ModifyPassword"));
}

QString AppLocalizations::resumeAccount() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "ResumeAccount"));
}

QString AppLocalizations::upgrade() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Upgrade"));
}

QString AppLocalizations::contact() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Contact"));
}

QString AppLocalizations::rememberMe() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Remember Me"));
}

QString AppLocalizations::languageSetting() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Language"));
}

QString AppLocalizations::startup() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Startup"));
}

QString AppLocalizations::connectAtStart() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Connect at start"));
}

QString AppLocalizations::back() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Back"));
}

QString AppLocalizations::followSystem() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "System"));
}

QString AppLocalizations::urlLabel() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "URL:"));
}

QString AppLocalizations::urlHint() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Get url from service"));
}

QString AppLocalizations::addressRefused() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations",
                                "This address cannot be used: please enter an https:// address "
                                "(plain http:// only for this computer)."));
}

QString AppLocalizations::userNameLabel() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Username:"));
}

QString AppLocalizations::userNameHint() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Please input username."));
}

QString AppLocalizations::passwordLabel() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Password:"));
}

QString AppLocalizations::passwordHint() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Please input password."));
}

QString AppLocalizations::newPasswordLabel() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "New password:"));
}

QString AppLocalizations::newPasswordHint() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Please input new password."));
}

QString AppLocalizations::resumeAccountQuestion() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "Are you sure to resume account?"));
}

QString AppLocalizations::startupFailed() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations",
                                "Launch at login could not be changed; the switch shows what "
                                "is set now."));
}

QString AppLocalizations::accountMissing() const {
  return text(QT_TRANSLATE_NOOP("AppLocalizations",
                                "The service answered without an account; nothing was "
                                "changed. Please try again."));
}
