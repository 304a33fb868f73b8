// Linux keeps its trusted roots as one PEM bundle, at a path that depends on the
// distribution; the first one present is the system's. A bundle named by SSL_CERT_FILE,
// OpenSSL's own way for a user or a test to trust more (a company's or a local CA), is
// added to those roots, never put in their place.
#include "outbound/trust_roots.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <cstdlib>
#include <filesystem>

namespace orvan::engine {

namespace {

bool loadBundle(X509_STORE* store, const char* bundle) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(bundle, ec)) return false;
  if (X509_STORE_load_file(store, bundle) == 1) return true;
  ERR_clear_error();
  return false;
}

bool loadDistributionBundle(X509_STORE* store) {
  static constexpr std::array kBundles = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
      "/etc/pki/tls/certs/ca-bundle.crt",                   // older Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/ssl/cert.pem",                                  // Alpine
  };
  for (const char* bundle : kBundles) {
    if (loadBundle(store, bundle)) return true;
  }
  return false;
}

}  // namespace

bool loadSystemTrustRoots(X509_STORE* store) {
  bool loaded = loadDistributionBundle(store);
  if (const char* extra = std::getenv(X509_get_default_cert_file_env());
      extra != nullptr && *extra != '\0') {
    loaded = loadBundle(store, extra) || loaded;
  }
  return loaded;
}

}  // namespace orvan::engine
