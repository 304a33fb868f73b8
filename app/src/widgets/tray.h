#pragma once

#include "l10n/app_localizations.h"
#include "state/vpn_state.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class QMenu;

// What a tray menu entry does when clicked.
enum class TrayAction { none, showWindow, toggleService, pickArea, exitApp };

// One entry of the tray menu, as data: the menu is a function of the connection state,
// the area list, the chosen area and the language, and is turned into a QMenu only to be
// shown.
struct TrayItem {
  enum class Kind { label, separator, checkbox, submenu };

  Kind kind = Kind::label;
  QString text;
  TrayAction action = TrayAction::none;
  QString image;  // a checkbox's picture (asset key)
  bool checked = false;
  QString code;              // the area a checkbox picks; its name is the text
  QList<TrayItem> children;  // a submenu's entries
};

// The menu for one reading of the connection state: show window; separator; stop (while
// connected) or start service; while disconnected the submenu of areas, one checkbox per
// entry of `viewList` in order, checked where its name is `viewName`; separator; exit.
QList<TrayItem> trayMenuModel(VpnState state, const QJsonArray& viewList, const QString& viewName,
                              const AppLocalizations& texts);

// The icon in the system tray and its context menu. The icon shows the connection state
// and its tooltip the traffic (widgets/tray_look.h). A left click shows the main window; a
// right click shows the menu, built anew only when something it shows has changed
// (Global::trayNeedsRebuild) and otherwise the one built last. Without a tray host there
// is no icon and the client is used from its window alone.
class Tray : public QObject {
  Q_OBJECT

 public:
  explicit Tray(QObject* parent = nullptr);
  ~Tray() override;

  // Puts the icon into the tray, when there is one, in the look of the connection state
  // ("assets/logo.ico" if the tray's own pictures are missing; no tooltip before a screen
  // has chosen a language), and makes it the one Global keeps up to date.
  void init();
  // The look and the tooltip (product title, state, while connected the traffic) again.
  void reset();

  // What a click on the icon does: Trigger (left) shows the window, Context (right) the
  // menu; other clicks are ignored.
  void activated(QSystemTrayIcon::ActivationReason reason);

  // Builds the menu from the current state, installs it and pops it up.
  void menuBuild();

  // Runs what an entry does (also what a click on its menu action does).
  void perform(const TrayItem& item);

  // Quits: closes the proxy for good when connected, then destroys the main window (or,
  // before there is one, ends the application). It always ends the application: a
  // put-back that failed is told in a toast, and never raised.
  static QCoro::Task<> exitApp();

  [[nodiscard]] QSystemTrayIcon* icon() const { return icon_.get(); }
  // The installed menu, or none before the first build.
  [[nodiscard]] QMenu* menu() const { return menu_.get(); }

 private:
  void showWindow();
  void popUp();

  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
};
