// macOS keeps its trusted roots in the Keychain; Security.framework hands them out as DER
// certificates, which go into the OpenSSL store one by one.
#include "outbound/trust_roots.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>

namespace orvan::engine {

namespace {

struct CfRelease {
  void operator()(CFTypeRef object) const {
    if (object) CFRelease(object);
  }
};
template <typename T>
using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

}  // namespace

bool loadSystemTrustRoots(X509_STORE* store) {
  CFArrayRef anchorsRaw = nullptr;
  if (SecTrustCopyAnchorCertificates(&anchorsRaw) != errSecSuccess || !anchorsRaw) return false;
  const CfPtr<CFArrayRef> anchors(anchorsRaw);
  bool added = false;
  for (CFIndex i = 0; i < CFArrayGetCount(anchors.get()); ++i) {
    auto certificate =
        static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(anchors.get(), i)));
    const CfPtr<CFDataRef> der(SecCertificateCopyData(certificate));
    if (!der) continue;
    const unsigned char* bytes = CFDataGetBytePtr(der.get());
    std::unique_ptr<X509, X509Free> parsed(
        d2i_X509(nullptr, &bytes, static_cast<long>(CFDataGetLength(der.get()))));
    // A root already present is no failure.
    if (parsed && X509_STORE_add_cert(store, parsed.get()) == 1) added = true;
  }
  return added;
}

}  // namespace orvan::engine
