#include "platform/system_proxy.h"

#include "platform/system_proxy_setters.h"

#include <QStringList>
#include <QtDebug>

namespace {

#if !defined(Q_OS_MACOS)
bool isKdeSession() {
  // XDG_CURRENT_DESKTOP is a colon-separated list, e.g. "KDE" or "ubuntu:GNOME".
  const QStringList desktops =
      qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
  return desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}
#endif

std::unique_ptr<SystemProxy> detectSystemProxy() {
#if defined(Q_OS_MACOS)
  return createMacSystemProxy();
#else
  if (isKdeSession() && !kdeConfigWriter().isEmpty()) {
    return createKdeSystemProxy();
  }
  if (gnomeProxySchemaInstalled()) {
    return createGnomeSystemProxy();
  }
  return createUnreachableSystemProxy();
#endif
}

}  // namespace

std::unique_ptr<SystemProxy> createSystemProxyNamed(const QString& name) {
  if (name == u"none") {
    return createUnreachableSystemProxy();
  }
#if defined(Q_OS_MACOS)
  if (name == u"macos") {
    return createMacSystemProxy();
  }
#else
  if (name == u"gnome") {
    return createGnomeSystemProxy();
  }
  if (name == u"kde") {
    return createKdeSystemProxy();
  }
#endif
  return nullptr;
}

// ORVAN_SYSTEM_PROXY is for people who know better than the detection (a GNOME desktop
// under another name, a test session). A named setter is taken as it is even where its
// desktop seems absent: "gnome" without the schema or "kde" without kwriteconfig then
// raise an AppError on use, so the mistake shows instead of silently reaching nothing.
// A value this build has no setter for ("macos" on Linux, "gnome" or "kde" on macOS) and
// an unknown value fall back to the detection.
std::unique_ptr<SystemProxy> createSystemProxy() {
  const QString forced = qEnvironmentVariable("ORVAN_SYSTEM_PROXY").trimmed().toLower();
  if (forced.isEmpty()) {
    return detectSystemProxy();
  }
  if (auto named = createSystemProxyNamed(forced)) {
    return named;
  }
  qWarning().noquote() << "ORVAN_SYSTEM_PROXY:" << forced
                       << "is not a proxy setter of this system; detecting the desktop instead";
  return detectSystemProxy();
}
