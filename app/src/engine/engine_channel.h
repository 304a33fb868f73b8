#pragma once

#include "engine/engine_binding.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

class QLibrary;
#include <optional>

// The calls the client makes into the proxy engine. Each engine operation runs at once,
// synchronously on the caller's thread, and hands back a task that has already finished
// with the outcome (a value, or the error). Texts cross as NUL-terminated UTF-8; the engine
// copies every argument, so each buffer is released as soon as its call returns.
class EngineChannel {
 public:
  // Opens the engine library ("proxyengine", the platform's file name for it) where the
  // program's layout puts it (see libraryPlaces) and binds it. A second call is an error.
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

  // Where the engine library may be, for a program in `programDir`, in the order they are
  // tried: beside the program (the build tree), the installed layout's ../lib/orvan/,
  // and on macOS the application bundle's Contents/Frameworks.
  static QStringList libraryPlaces(const QString& programDir);
  // The engine library from the first of those places that has one; an error naming every
  // place tried, and why each failed, when none does.
  static std::shared_ptr<QLibrary> openLibraryFor(const QString& programDir);

 private:
  static EngineBinding& engine();
  static void bind(std::shared_ptr<QLibrary> library);

  static inline std::unique_ptr<EngineBinding> _engine;
};
