#pragma once

#include "app/page.h"
#include "backend/backend_answer.h"
#include "engine/asset_cipher.h"
#include "state/session_traffic.h"
#include "state/vpn_state.h"

#include <deploy_settings.h>

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"

class LiveRefresh;
class PageNavigator;
class WindowManager;

// The running client's shared state: the connection, the visible page, the decrypted
// templates, the asset cipher and the palette. Plain fields on the event loop; writers
// ask the visible page to build again through setState.
class Global {
 public:
  // ---- preferences and page registration
  static inline std::unique_ptr<QSettings> prefs;
  static inline QPointer<Page> currentState;  // the page that built last, or none
  static inline int currentPage = 0;          // 0 splash, 1 home, 3 account, 4 areas, 5 remember-me

  // ---- connection
  static inline VpnState _vpnState = VpnState::disconnected;
  static inline VpnState _checkState = VpnState::disconnected;
  static inline QDateTime timeVPNStart = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  static inline QDateTime timeCheckStart;
  // The latest connection check's timer (each check owns its own: a later check does not
  // stop an earlier one), and while connected the timer of the live figures.
  static inline QPointer<QTimer> checkTimer;
  static inline QPointer<QTimer> connectedTimer;
  static inline QString connectedTime = QStringLiteral("00.00.00");
  static inline int connectCountdown = 3;
  static inline bool globalMode = false;
  static inline bool everConnected = false;
  // ---- live figures (state/live_refresh.cpp): a connect asked for and not yet decided
  // (the tray shows it from the click on), this session's traffic, and while connected
  // what keeps the figures current.
  static inline bool connectRequested = false;
  static inline quint64 connectAttempts = 0;  // how many have begun in this run
  // The connect at start (Profile::connectAtStart) has had its one try in this run.
  static inline bool startConnectTried = false;
  static inline SessionTraffic traffic;
  static inline QPointer<LiveRefresh> liveRefresh;

  // ---- engine configuration templates (decrypted)
  static inline QString ruleData;
  static inline QString globalData;

  // ---- tray: the menu is built again at its next opening when this is set
  static inline bool trayNeedsRebuild = true;
  static void trayRebuild() { trayNeedsRebuild = true; }

  // ---- window and texts
  static inline int clientHeight = 0;
  // The registration body's signature member, a constant of the deployment.
  static inline const QString signField =
      QString::fromUtf8(deploy::signField.data(), static_cast<qsizetype>(deploy::signField.size()));
  // The active text set, for code without a screen (tray, state machine); set by the
  // first page build and never cleared.
  static inline const AppLocalizations* localizations = nullptr;
  // The application locale, resolved from the system and the user's choice; pages take
  // their texts from it (l10n()).
  static inline QLocale appLocale = QLocale::system();
  // The application window (title, toasts) and the tray icon (tooltip), once they exist.
  static inline QPointer<QWidget> appWindow;
  static inline QPointer<QSystemTrayIcon> trayIcon;
  // The main window's manager and the page stack inside it, once the runner made them.
  static inline QPointer<WindowManager> windowManager;
  static inline QPointer<PageNavigator> navigator;

  // ---- palette
  static inline const QColor mainColor = QColor::fromRgba(0xFFCF9A17);
  static inline const QColor highColor = QColor::fromRgba(0xFFCF9A17);
  static inline const QColor backColor = QColor::fromRgba(0xFF2B2A37);
  static inline const QColor brightColor = QColor::fromRgba(0xFF3B3A4F);
  static inline const QColor borderColor = QColor::fromRgba(0xFF4A4859);
  static inline const QColor dividerColor = QColor::fromRgba(0xFF5B5A6B);
  static inline const QColor textColor = QColor::fromRgba(0xFFFFFFFF);

  // ---- asset cipher, built at first use from the deployment's key and counter
  static const AssetCipher& encrypter();
  static const AssetCipher::Counter& iv();

  // Writes one preference and waits until it is on disk (writers set the field first).
  static void persist(const QString& key, const QVariant& value) {
    prefs->setValue(key, value);
    prefs->sync();
  }

  // Opens the preferences store, starts loading the profile (without waiting for it) and
  // loads the rule template, then the global template.
  static QCoro::Task<> init();
  static QCoro::Task<> loadRuleData();
  static QCoro::Task<> loadGlobalData();

  // The template text: the home directory's file when present, else the shipped asset.
  // An empty source gives "". Raises AppError for a missing asset, an unreadable file or
  // data that does not decrypt (damaged length or padding).
  static QCoro::Task<QString> decryptAES(QString filePath, QString assetKey);

  // Encrypts `text` and replaces the file's whole content with it; true when written.
  // A failed write raises AppError.
  static QCoro::Task<bool> encryptAES(QString text, QString filePath);

  // Whether a backend answer is a success (an envelope whose "code" is the number 0).
  // Otherwise shows the backend's "message", if any, and opens its "msg_url", if any;
  // code 1001 is left silent for the request functions to handle.
  static bool verifyResponse(const std::optional<BackendAnswer>& answer);

  // Records the window size of the visible page and derives the height ratio from it
  // (height / 760, at most 1), then asks that page to build again. Nothing before the
  // first page has built.
  static void adjustHeightRatio();
  // The height ratio for a window height.
  static double heightRatioFor(double windowHeight) { return std::min(1.0, windowHeight / 760.0); }

  // Asks the visible page to build again (nothing when no page has built), and brings the
  // tray icon's look and tooltip up to date.
  static void setState();

  // Shows a toast over the application window and returns at once. Before the window
  // is known the latest text waits and is shown when it is.
  static void showToast(const QString& text);

  // The application window, for its title and for toasts (set by the application root).
  // A toast asked for before it was known is shown now.
  static void setAppWindow(QWidget* window);

  // ---- languages
  // The active text set, or the application locale's before any page has built.
  static const AppLocalizations& texts() { return localizations ? *localizations : l10n(); }
  // The text set of the application locale: what a page reads its texts from.
  static const AppLocalizations& l10n() { return AppLocalizations::lookup(appLocale); }
  // Resolves the application locale again from the system and Profile::language, and
  // installs Qt's own texts for built-in controls in that language.
  static void resolveLocale();
  // Makes `texts` the active text set and the language code the effective one; when the
  // language changed, also retitles the window, retitles the tray and marks its menu.
  static void changeLocalization(const AppLocalizations& texts);
  // The user's choice ("", "zh" or "en"): stored, then the locale resolved again and the
  // visible page rebuilt in it.
  static void setLanguage(const QString& choice);

  // ---- connection (the toggle of the connect control and the tray)
  static QCoro::Task<> wantProxy();
  static QCoro::Task<> destroyProxy();
  // Switches off: the user's proxy settings put back, the engine's connections closed as
  // far as it answers, and the state confirmed disconnected. A put-back that failed is
  // told in a toast and leaves the state as it is, the system still pointing at the
  // engine. Never raises.
  static QCoro::Task<> endConnection();
  static void checkVPNState(VpnState target);
  static void doVPNConnected();
  static void doVPNDisconnected();
  static bool verifyDeviceId();
  // "hh.mm.ss" for an elapsed time; hours are not wrapped at 24.
  static QString formatConnectedTime(qint64 elapsedSeconds);

 private:
  static inline QString _pendingToast;
  static inline bool _toastPending = false;
};
