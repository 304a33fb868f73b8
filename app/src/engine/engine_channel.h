#pragma once

#include "engine/engine_binding.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// The calls the client makes into the proxy engine. Each engine operation runs at once,
// synchronously on the caller's thread, and hands back a task that has already finished
// with the outcome (a value, or the error). Texts cross as NUL-terminated UTF-8; the engine
// copies every argument, so each buffer is released as soon as its call returns.
class EngineChannel {
 public:
  // Opens the engine library ("proxyengine", the platform's file name for it) beside the
  // running program and binds it. A second call is an error.
  static void init();
  // The same with an explicit library file (tests, and hosts that install it elsewhere).
  static void init(const QString& libraryPath);

  // The desktop has no engine-chosen home directory: completes with "" on the next turn
  // of the event loop.
  static QCoro::Task<std::optional<QString>> getHomeDir();
  static QCoro::Task<bool> setHomeDir(QString directory);
  // The controller's address as the engine reports it; an error when the engine returns
  // no text or text that is not UTF-8.
  static QCoro::Task<QString> startRust(QString address);
  static QCoro::Task<bool> setConfig(QString file);
  static QCoro::Task<bool> startService();
  static QCoro::Task<bool> verifyMMDB(QString path);
  // Nothing to hand over on the desktop: completes with true on the next turn.
  static QCoro::Task<std::optional<bool>> setVPNConfig();

 private:
  static EngineBinding& engine();

  static inline std::unique_ptr<EngineBinding> _engine;
};
