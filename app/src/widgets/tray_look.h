#pragma once

#include "l10n/app_localizations.h"
#include "state/session_traffic.h"
#include "state/vpn_state.h"

#include <QByteArray>
#include <QIcon>
#include <QString>

// How the tray icon shows the connection, so that a glance at the panel tells it: one
// picture per look (drawn at build time from the logo's mark, assets/tray/), and the
// tooltip with the state and, while connected, the traffic.
enum class TrayLook { disconnected, connecting, connected };

// The look for a state. A connect asked for but not yet under the state machine's check
// already shows as connecting; disconnecting is a change under way as well; an error shows
// as disconnected, as the connection is down.
TrayLook trayLookFor(VpnState state, bool connectRequested);

// The product title and the state, one a line; while connected also the rates and this
// session's totals.
QString trayToolTip(TrayLook look, const SessionTraffic& traffic, const AppLocalizations& texts);

// The panel the icon sits on, for pictures that stand out on it.
enum class TrayPanel { dark, light };

// What the desktop tells of its panel. KDE Plasma's panel follows the colour scheme, whose
// window background `kdeWindowBackground` gives ("r,g,b" from kdeglobals); GNOME Shell's
// top bar is dark in its light style too, and so are the other Linux panels as shipped.
TrayPanel trayPanelFor(const QByteArray& currentDesktop, const QString& kdeWindowBackground);
// The same for the running desktop ($XDG_CURRENT_DESKTOP, the user's kdeglobals); light on
// macOS, whose menu bar is light by default.
TrayPanel trayPanel();

// The pictures of a look for a panel, at every size shipped; a null icon when none is.
QIcon trayIconFor(TrayLook look, TrayPanel panel);

// Brings the tray icon (Global::trayIcon, when there is one) to the look and tooltip of
// the current state; the picture is set only when the look changed.
void showConnectionInTray();
