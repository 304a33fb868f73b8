#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <memory>

// The operating system's proxy settings, as far as the client touches them: point the
// HTTP or HTTPS proxy at the engine, and clean every proxy setting again. One
// implementation per desktop; errors are raised as AppError.
class SystemProxy {
 public:
  enum class Kind { http, https };

  SystemProxy() = default;
  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;
  virtual ~SystemProxy() = default;

  // Sets the proxy of this kind to host:port and switches it on.
  virtual QCoro::Task<> setProxy(Kind kind, QString host, quint16 port) = 0;

  // Switches off the automatic proxy configuration and the HTTP, HTTPS and SOCKS
  // proxies.
  virtual QCoro::Task<> clean() = 0;

  // Everything setProxy and clean may touch, read as it is stored now (where the store
  // knows the difference, whether a value was set at all or is only the default), so
  // that restore puts back exactly what the user had. Passwords are neither read nor
  // touched.
  virtual QCoro::Task<QJsonObject> snapshot() = 0;

  // Writes a snapshot of this setter back: values that were set are set again, values
  // that were at their default go back to the default. The proxy's switch goes last.
  virtual QCoro::Task<> restore(QJsonObject snapshot) = 0;

  // Whether the system's HTTP or HTTPS proxy is switched on and points at host:port.
  virtual QCoro::Task<bool> pointsAt(QString host, quint16 port) = 0;

  // False for the setter used where no system setting can be reached: it changes
  // nothing, and applications have to be pointed at the engine's port by hand.
  [[nodiscard]] virtual bool reachesSystem() const = 0;

  // "gnome", "kde", "macos" or "none".
  [[nodiscard]] virtual QString name() const = 0;
};

// Picks the setter for this desktop. ORVAN_SYSTEM_PROXY (gnome, kde, macos or none)
// overrides the choice; otherwise macOS uses networksetup, a KDE session with
// kwriteconfig uses kioslaverc, a system with GNOME's proxy schema uses GSettings, and
// anything else gets the setter that reaches nothing.
std::unique_ptr<SystemProxy> createSystemProxy();

// The setter called `name` ("gnome", "kde", "macos" or "none"), or null where this
// system has no such setter: whoever restores a snapshot uses the setter that took it.
std::unique_ptr<SystemProxy> createSystemProxyNamed(const QString& name);
