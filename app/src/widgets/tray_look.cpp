#include "widgets/tray_look.h"

#include "app/icon_font.h"
#include "l10n/traffic_text.h"
#include "state/global.h"

#include <QColor>
#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariant>

#include <array>

namespace {

// The sizes assets/tray/ holds each picture in (tools/icon-assets/make-pictures.py).
constexpr std::array traySizes{16, 22, 32, 44, 64};

// Where the icon notes the look it shows, so that a refresh sets the picture only when
// the look changed (each tick of the live figures refreshes the tooltip).
constexpr const char* shownLookProperty = "orvanTrayLook";

const char* lookName(TrayLook look) {
  switch (look) {
    case TrayLook::connected:
      return "connected";
    case TrayLook::connecting:
      return "connecting";
    case TrayLook::disconnected:
      break;
  }
  return "disconnected";
}

QString stateText(TrayLook look, const AppLocalizations& texts) {
  switch (look) {
    case TrayLook::connected:
      return texts.stateConnected();
    case TrayLook::connecting:
      return texts.stateConnecting();
    case TrayLook::disconnected:
      break;
  }
  return texts.stateDisconnected();
}

// kdeglobals as KDE writes it: $XDG_CONFIG_HOME/kdeglobals, else ~/.config/kdeglobals.
QString kdeWindowBackground() {
  QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (folder.isEmpty()) {
    folder = QDir::home().filePath(QStringLiteral(".config"));
  }
  const QSettings kdeglobals(QDir(folder).filePath(QStringLiteral("kdeglobals")),
                             QSettings::IniFormat);
  // Read as a list: the value is written "r,g,b" without quotes.
  return kdeglobals.value(QStringLiteral("Colors:Window/BackgroundNormal"))
      .toStringList()
      .join(QLatin1Char(','));
}

}  // namespace

TrayLook trayLookFor(VpnState state, bool connectRequested) {
  switch (state) {
    case VpnState::connected:
      return TrayLook::connected;
    case VpnState::connecting:
    case VpnState::disconnecting:
      return TrayLook::connecting;
    case VpnState::disconnected:
    case VpnState::error:
      break;
  }
  return connectRequested ? TrayLook::connecting : TrayLook::disconnected;
}

QString trayToolTip(TrayLook look, const SessionTraffic& traffic, const AppLocalizations& texts) {
  QStringList lines{texts.appTitle(), stateText(look, texts)};
  if (look == TrayLook::connected) {
    lines << trafficText::rates(traffic) << trafficText::totals(traffic, texts);
  }
  return lines.join(QLatin1Char('\n'));
}

TrayPanel trayPanelFor(const QByteArray& currentDesktop, const QString& kdeWindowBackground) {
  if (!currentDesktop.split(':').contains("KDE")) {
    return TrayPanel::dark;
  }
  const QStringList parts = kdeWindowBackground.split(QLatin1Char(','));
  if (parts.size() < 3) {
    return TrayPanel::dark;  // Breeze's default is light, but nothing was read
  }
  const QColor background(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(),
                          parts[2].trimmed().toInt());
  return background.lightness() >= 128 ? TrayPanel::light : TrayPanel::dark;
}

TrayPanel trayPanel() {
#ifdef Q_OS_MACOS
  // The menu bar is light unless the user picked the dark appearance, which Qt 6.4 does not
  // tell (QStyleHints::colorScheme comes with 6.5); light is the system's default.
  return TrayPanel::light;
#else
  const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
  return trayPanelFor(desktop,
                      desktop.split(':').contains("KDE") ? kdeWindowBackground() : QString());
#endif
}

QIcon trayIconFor(TrayLook look, TrayPanel panel) {
  QIcon icon;
  for (const int size : traySizes) {
    const QPixmap picture = icons::picture(
        QStringLiteral("assets/tray/%1-%2-%3.png")
            .arg(QLatin1String(lookName(look)),
                 panel == TrayPanel::light ? QStringLiteral("light") : QStringLiteral("dark"))
            .arg(size));
    if (!picture.isNull()) {
      icon.addPixmap(picture);
    }
  }
  return icon;
}

void showConnectionInTray() {
  QSystemTrayIcon* icon = Global::trayIcon;
  if (!icon) {
    return;
  }
  const TrayLook look = trayLookFor(Global::_vpnState, Global::connectRequested);
  const QVariant shown = icon->property(shownLookProperty);
  if (!shown.isValid() || shown.toInt() != static_cast<int>(look)) {
    const QIcon picture = trayIconFor(look, trayPanel());
    // Without the tray's pictures (a damaged installation) the icon keeps the one it has.
    if (!picture.isNull()) {
      icon->setIcon(picture);
    }
    icon->setProperty(shownLookProperty, static_cast<int>(look));
  }
  // Until a screen has chosen a language there are no texts; the tooltip stays empty.
  if (Global::localizations) {
    const QString tip = trayToolTip(look, Global::traffic, *Global::localizations);
    if (icon->toolTip() != tip) {
      icon->setToolTip(tip);
    }
  }
}
