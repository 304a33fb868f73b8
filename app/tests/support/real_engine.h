#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// The real engine library, loaded into the test process the way the client loads it: bound
// through the channel, with a home directory of its own and its controller on a free
// loopback port. One per process (the engine and the client's constants are set once).
class RealEngine {
 public:
  // Binds the library beside the test program, sets Constants::homeDir and rustAddr and
  // starts the controller. The proxy service is started only by startService().
  // `clientAddress` turns the controller's address into the one the client is given, for a
  // test that puts something in between.
  static void start(const std::function<QString(const QString&)>& clientAddress = {});

  // Gives the engine the shipped base configuration, locked with a new controller secret
  // as the client does at start-up, and starts the proxy port (7890).
  static void startService();

  static QString homeDir();

  // GET on the controller, decoded; fails the test on a transport error.
  static QJsonDocument controllerGet(const QString& path);

 private:
  static inline std::unique_ptr<QTemporaryDir> _home;
};

// GET `url` through the engine's proxy port; the body, or an empty array on failure (the
// reason goes to the test log).
QByteArray fetchThroughProxy(const QString& url, quint16 proxyPort = 7890);
