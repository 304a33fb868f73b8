// Linux keeps its trusted roots as one PEM bundle, at a path that depends on the
// distribution; the first one present is the system's.
#include "outbound/trust_roots.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <filesystem>

namespace orvan::engine {

bool loadSystemTrustRoots(X509_STORE* store) {
  static constexpr std::array kBundles = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
      "/etc/pki/tls/certs/ca-bundle.crt",                   // older Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/ssl/cert.pem",                                  // Alpine
  };
  for (const char* bundle : kBundles) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(bundle, ec)) continue;
    if (X509_STORE_load_file(store, bundle) == 1) return true;
    ERR_clear_error();
  }
  return false;
}

}  // namespace orvan::engine
