// The certificate authorities the operating system trusts, for upstreams whose
// configuration names no CA file of its own. OpenSSL's "default paths" are not that: on
// macOS the trust store is the Keychain, which OpenSSL never reads, and a bundled OpenSSL
// looks in the folder of the machine it was built on. So each platform loads its roots
// itself, in a file of its own (trust_roots_<os>.cpp).
#pragma once

#include <openssl/x509.h>

namespace orvan::engine {

// Adds the system's trusted roots to `store`; false when none could be found.
bool loadSystemTrustRoots(X509_STORE* store);

}  // namespace orvan::engine
