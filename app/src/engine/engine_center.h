#pragma once

#include "engine/request.h"
#include "platform/system_proxy.h"
#include "platform/system_proxy_keeper.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>

// Turns "acceleration on with this server" and "acceleration off" into engine and system
// actions: the system proxy pointed at the engine's port, the routing template filled and
// applied through the controller, the two proxy groups selected; and back again.
class EngineCenter {
 public:
  // Where the templates make the engine listen, and so where the system proxy points.
  static constexpr const char* proxyHost = "127.0.0.1";
  static constexpr quint16 proxyPort = 7890;

  // The controller client, the system-proxy setter and what keeps the user's own proxy
  // settings around it, created at first use.
  static Request& request();
  static SystemProxy& proxyManager();
  static SystemProxyKeeper& proxyKeeper();

  // True from a completed openProxy until the next closeProxy.
  static inline bool proxyOpen = false;
  // How many openProxy calls have completed: work that awaits on behalf of a connection
  // compares it afterwards to tell whether that connection is still the one open.
  static inline quint64 openings = 0;
  // True while openProxy runs: the system proxy may point at the engine already.
  static inline bool proxyOpening = false;

  // Greets the controller (an answer other than 200 ends start-up with the kernel error)
  // and replaces the engine's country database with the shipped one unless the engine
  // accepts the one it has.
  static QCoro::Task<> init();

  // Points the system's HTTP and HTTPS proxy at the engine, applies the filled template
  // of the current routing mode and selects the nodes. If any step fails the system
  // proxy is cleaned again before the error goes on, so nothing is left pointing at an
  // engine the client believes is off.
  static QCoro::Task<> openProxy(QJsonObject service);

  // Puts the user's own system proxy settings back (or switches off a proxy pointing at
  // the engine that some earlier run left without a record); unless the application is
  // quitting (bDestroy), also closes the engine's open connections once anything has
  // connected in this run. Raises AppError only when the settings could not be put back;
  // an engine that does not close its connections is told to the user in a toast.
  static QCoro::Task<> closeProxy(bool bDestroy = false);

  // The start's step for whatever an earlier run left in the system proxy: closeProxy,
  // except that a put-back that fails does not end the start (which would fail the same way
  // at every later start). The user is told, and the record stays for the next try. The
  // first start that succeeds is remembered in the preferences: a proxy at the engine's
  // address without a record is cleared at that start only.
  static QCoro::Task<> clearStaleProxy();

  // Applies the current mode's template, filled with `service` (unchanged when empty).
  static QCoro::Task<> updateConfig(QJsonObject service);

  // For tests and hosts that pick the setter themselves.
  static void setProxyManager(std::unique_ptr<SystemProxy> manager);

 private:
  static QCoro::Task<> pointSystemProxyAtEngine();
  static QCoro::Task<> closeEngineConnections();
  // Until a start has cleared what a client without records may have left, a proxy at the
  // engine's address without a record counts as that; afterwards as the user's own.
  static SystemProxyKeeper::Leftover leftover();
  static void tellUserToSetProxyByHand();

  static inline std::unique_ptr<Request> _request;
  static inline std::unique_ptr<SystemProxy> _proxyManager;
  static inline std::unique_ptr<SystemProxyKeeper> _proxyKeeper;
  static inline bool _manualProxyNoticeShown = false;
};

// The error text that ends start-up when the engine's controller does not greet properly.
QString engineUnreachableText();

// The toast of a switch-off after which the engine kept its connections, for `reason`.
QString connectionsLeftOpenText(const QString& reason);
