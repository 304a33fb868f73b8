#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>

// The login manager as the client hears it, on the private session's bus: a connection of
// its own that owns org.freedesktop.login1 and announces sleep and wake as logind does on
// the system bus. The client listens there when ORVAN_SLEEP_BUS=session.
class LogindStandIn {
 public:
  LogindStandIn() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection)) {
    owner_ = bus_.isConnected() && bus_.registerService(QStringLiteral("org.freedesktop.login1"));
  }
  ~LogindStandIn() {
    bus_.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(kConnection);
  }
  LogindStandIn(const LogindStandIn&) = delete;
  LogindStandIn& operator=(const LogindStandIn&) = delete;

  // Whether the name is this stand-in's.
  [[nodiscard]] bool ready() const { return owner_; }

  // PrepareForSleep(sleeping): true before a sleep, false after it.
  void announce(bool sleeping) { send(bus_, sleeping); }

  // The same announcement from a connection that does not own the name, as any program on
  // the bus could send it.
  static void announceAsAnotherProgram(bool sleeping) {
    const QString name = QStringLiteral("another-program");
    send(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name), sleeping);
    QDBusConnection::disconnectFromBus(name);
  }

 private:
  static inline const QString kConnection = QStringLiteral("logind-stand-in");

  // Followed by a call to the bus, answered only once the bus has passed the signal on: an
  // announcement made after this one reaches listeners after it.
  static void send(QDBusConnection bus, bool sleeping) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    bus.send(signal);
    bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
  }

  QDBusConnection bus_;
  bool owner_ = false;
};
