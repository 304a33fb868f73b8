// An upstream without a CA file of its own trusts the system's roots, whatever OpenSSL's
// own default locations are (a bundled OpenSSL points them at its build machine; here the
// variables that move them play that part).
#include "outbound/tls_client_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace orvan::engine {
namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

TEST(SystemTrustRoots, LoadedEvenWhenOpenSslLooksElsewhere) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(kSystemBundle, ec))
    GTEST_SKIP() << "no system CA bundle on this machine";
  const auto empty = std::filesystem::temp_directory_path() / "orvan-no-roots";
  std::filesystem::create_directories(empty, ec);
  ::setenv("SSL_CERT_FILE", (empty / "none.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", empty.c_str(), 1);

  TlsClientContext context(TlsClientSettings{"trojan.orvan.test", "", {}});
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  EXPECT_FALSE(context.error()) << context.error().message();
  X509_STORE* store = SSL_CTX_get_cert_store(context.context().native_handle());
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 0);
}

}  // namespace
}  // namespace orvan::engine
