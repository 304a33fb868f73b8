/*
 * Each public method forwards its arguments to the library function that resolve returns. resolve
 * asks the injected lookup only while the cached callable is still null, then keeps the address
 * and the typed pointer. It throws when there is no lookup or the name is not found.
 */
#include "engine/engine_binding.h"

#include "app/app_error.h"

#include <QCoreApplication>
#include <QString>

#include <utility>

EngineBinding::EngineBinding(SymbolLookup lookup) : lookup_(std::move(lookup)) {}

template <typename Fn>
Fn EngineBinding::resolve(const char* name, QFunctionPointer& address, Fn& call) {
  // A failed lookup stores nothing, so the next call to the same function looks it up again.
  if (!call) {
    // An empty lookup function is handled like a missing symbol.
    const QFunctionPointer found = lookup_ ? lookup_(name) : nullptr;
    if (!found) {
      throw AppError(QCoreApplication::translate("Errors", "The engine library has no function %1")
                         .arg(QLatin1String(name)));
    }
    address = found;
    // QLibrary hands out every symbol as a plain function pointer; the engine's header
    // fixes the real signature.
    call = reinterpret_cast<Fn>(found);
  }
  return call;
}

unsigned char EngineBinding::StartService() {
  return resolve("StartService", StartServicePtr_, StartService_)();
}

unsigned char EngineBinding::SetConfig(const char* path) {
  return resolve("SetConfig", SetConfigPtr_, SetConfig_)(path);
}

char* EngineBinding::StartRust(const char* address) {
  return resolve("StartRust", StartRustPtr_, StartRust_)(address);
}

unsigned char EngineBinding::SetHomeDir(const char* directory) {
  return resolve("SetHomeDir", SetHomeDirPtr_, SetHomeDir_)(directory);
}

unsigned char EngineBinding::VerifyMMDB(const char* path) {
  return resolve("VerifyMMDB", VerifyMMDBPtr_, VerifyMMDB_)(path);
}
