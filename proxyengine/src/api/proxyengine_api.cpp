// The C interface: each call copies its argument and hands the work to the one engine of
// this process. Nothing may escape as an exception: the engine lives inside the client.
#include "proxyengine.h"

#include "route/country_database_check.h"
#include "runtime/engine.h"

#include <openssl/ssl.h>

#include <string>

namespace {

// OpenSSL cleans itself up at exit (an atexit handler registered when it is first set up),
// and exit handlers and statics end in the reverse order of their making. Set up before
// the engine, OpenSSL is cleaned up only after the engine's tunnels, which hold OpenSSL
// objects, have ended, even when the host exits while they run.
bool openSslSetUp() {
  return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                          nullptr) == 1;
}

orvan::engine::Engine& engine() {
  [[maybe_unused]] static const bool openSsl = openSslSetUp();
  static orvan::engine::Engine instance;
  return instance;
}

std::string copyOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

extern "C" {

unsigned char SetHomeDir(const char* directory) try {
  std::string path = copyOf(directory);
  if (path.empty()) return 0;
  engine().setHomeDir(std::move(path));
  return 1;
} catch (...) {
  return 0;
}

unsigned char SetConfig(const char* configPath) try {
  std::string path = copyOf(configPath);
  if (path.empty()) return 0;
  return engine().loadConfigFile(path) ? 1 : 0;
} catch (...) {
  return 0;
}

char* StartRust(const char* controllerAddressText) try {
  static char empty[1] = {'\0'};
  // The engine's own text, written once under its lock and never again, so two first
  // calls at once both get the one address. The C type is not const; callers only read it.
  const std::string& started = engine().startController(copyOf(controllerAddressText));
  if (started.empty()) return empty;
  return const_cast<char*>(started.c_str());
} catch (...) {
  static char empty[1] = {'\0'};
  return empty;
}

unsigned char StartService(void) try { return engine().startService() ? 1 : 0; } catch (...) {
  return 0;
}

unsigned char VerifyMMDB(const char* path) try {
  return orvan::engine::isCountryDatabase(copyOf(path)) ? 1 : 0;
} catch (...) {
  return 0;
}

}  // extern "C"
