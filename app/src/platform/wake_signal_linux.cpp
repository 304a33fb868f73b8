#include "platform/wake_signal.h"

#include <QDBusConnection>
#include <QLatin1String>

// logind announces sleep and wake on the system bus. ORVAN_SLEEP_BUS=session listens on
// the session bus instead, as does a machine without a system bus (a container, a private
// test session): there whoever owns the name org.freedesktop.login1 is heard the same way.
// Only that name's owner is heard on either bus, so no other program can fake a wake.
namespace {

QDBusConnection sleepBus() {
  const QByteArray chosen = qgetenv("ORVAN_SLEEP_BUS");
  if (chosen != "session") {
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected() || chosen == "system") {
      return system;
    }
  }
  return QDBusConnection::sessionBus();
}

}  // namespace

struct WakeSignal::Registration {};

WakeSignal::WakeSignal(QObject* parent) : QObject(parent) {
  QDBusConnection bus = sleepBus();
  listening_ = bus.isConnected() &&
               bus.connect(QStringLiteral("org.freedesktop.login1"),
                           QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"),
                           QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

WakeSignal::~WakeSignal() = default;
