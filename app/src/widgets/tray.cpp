#include "widgets/tray.h"

#include "app/app_error.h"
#include "app/icon_font.h"
#include "app/window_manager.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/tray_look.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QIcon>
#include <QJsonObject>
#include <QMenu>

namespace {

TrayItem entry(TrayItem::Kind kind, QString text, TrayAction action = TrayAction::none) {
  TrayItem item;
  item.kind = kind;
  item.text = std::move(text);
  item.action = action;
  return item;
}

TrayItem separator() { return entry(TrayItem::Kind::separator, QString()); }

void addItems(QMenu* menu, const QList<TrayItem>& items, Tray* tray) {
  for (const TrayItem& item : items) {
    switch (item.kind) {
      case TrayItem::Kind::separator:
        menu->addSeparator();
        break;
      case TrayItem::Kind::submenu:
        addItems(menu->addMenu(item.text), item.children, tray);
        break;
      case TrayItem::Kind::label:
      case TrayItem::Kind::checkbox: {
        QAction* action = menu->addAction(item.text);
        if (item.kind == TrayItem::Kind::checkbox) {
          action->setCheckable(true);
          action->setChecked(item.checked);
          action->setIcon(QIcon(icons::picture(item.image)));
        }
        QObject::connect(action, &QAction::triggered, tray, [tray, item] { tray->perform(item); });
        break;
      }
    }
  }
}

}  // namespace

QList<TrayItem> trayMenuModel(VpnState state, const QJsonArray& viewList, const QString& viewName,
                              const AppLocalizations& texts) {
  QList<TrayItem> items;
  items.append(entry(TrayItem::Kind::label, texts.showWindow(), TrayAction::showWindow));
  items.append(separator());
  items.append(entry(TrayItem::Kind::label,
                     state == VpnState::connected ? texts.stopService() : texts.startService(),
                     TrayAction::toggleService));
  if (state == VpnState::disconnected) {
    TrayItem areas = entry(TrayItem::Kind::submenu, texts.chooseView());
    for (const QJsonValue& value : viewList) {
      const QJsonObject area = value.toObject();
      TrayItem pick = entry(TrayItem::Kind::checkbox, area.value(QStringLiteral("name")).toString(),
                            TrayAction::pickArea);
      pick.code = area.value(QStringLiteral("code")).toString();
      pick.image = icons::areaPicture(pick.code);
      pick.checked = pick.text == viewName;
      areas.children.append(pick);
    }
    items.append(areas);
  }
  items.append(separator());
  items.append(entry(TrayItem::Kind::label, texts.exitApp(), TrayAction::exitApp));
  return items;
}

Tray::Tray(QObject* parent) : QObject(parent) {}

Tray::~Tray() = default;

void Tray::init() {
  if (icon_ || !QSystemTrayIcon::isSystemTrayAvailable()) {
    return;
  }
  QPixmap picture = icons::picture(QStringLiteral("assets/logo.ico"));
  if (picture.isNull()) {
    picture = icons::picture(QStringLiteral("assets/logo.png"));
  }
  icon_ = std::make_unique<QSystemTrayIcon>(QIcon(picture));
  // The menu is not handed to the icon: that would open it on a left click on some
  // desktops, and it is built only when the user asks for it.
  connect(icon_.get(), &QSystemTrayIcon::activated, this, &Tray::activated);
  Global::trayIcon = icon_.get();
  showConnectionInTray();
  icon_->show();
}

void Tray::reset() {
  if (icon_) {
    showConnectionInTray();
  }
}

void Tray::activated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    // Qt reports a second left click soon after the first as a double click; it is still
    // a left click to the user, who may have hidden the window in between.
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
      showWindow();
      break;
    case QSystemTrayIcon::Context:
      // Until a screen has chosen a language there are no texts to show.
      if (!Global::localizations) {
        break;
      }
      if (Global::trayNeedsRebuild) {
        Global::trayNeedsRebuild = false;
        menuBuild();
      } else {
        popUp();
      }
      break;
    default:
      break;
  }
}

void Tray::menuBuild() {
  if (!Global::localizations) {
    return;
  }
  const QList<TrayItem> items = trayMenuModel(Global::_vpnState, Profile::viewList,
                                              Profile::viewName, *Global::localizations);
  auto menu = std::make_unique<QMenu>();
  addItems(menu.get(), items, this);
  // A menu still open keeps running until it closes; only then does it go.
  if (menu_) {
    menu_->close();
    menu_.release()->deleteLater();
  }
  menu_ = std::move(menu);
  popUp();
}

void Tray::popUp() {
  if (menu_) {
    menu_->popup(QCursor::pos());
  }
}

void Tray::perform(const TrayItem& item) {
  switch (item.action) {
    case TrayAction::showWindow:
      showWindow();
      break;
    case TrayAction::toggleService: {
      // Runs on by itself; what it has to tell the user it shows itself.
      [[maybe_unused]] auto toggle = Global::wantProxy();
      break;
    }
    case TrayAction::pickArea:
      // An entry built while disconnected may be clicked after a connect has begun.
      if (Global::_vpnState != VpnState::disconnected) {
        break;
      }
      // Unlike a pick in the area list, this one lasts for the run only.
      Profile::viewCode = item.code;
      Profile::viewName = item.text;
      Global::setState();
      Global::trayNeedsRebuild = true;
      break;
    case TrayAction::exitApp: {
      [[maybe_unused]] auto exiting = exitApp();
      break;
    }
    case TrayAction::none:
      break;
  }
}

QCoro::Task<> Tray::exitApp() {
  try {
    co_await Global::destroyProxy();
  } catch (const AppError& error) {
    // The user asked to leave, and leaves: what could not be put back now is put back by
    // the guard or at the next start, from the record.
    Global::showToast(error.text());
  }
  if (Global::windowManager) {
    Global::windowManager->destroy();
  } else {
    QCoreApplication::quit();
  }
}

void Tray::showWindow() {
  if (Global::windowManager) {
    Global::windowManager->show();
    Global::windowManager->focus();
  }
}
