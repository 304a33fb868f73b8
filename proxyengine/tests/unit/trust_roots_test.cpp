// An upstream without a CA file of its own trusts the system's roots, loaded from the
// platform's own place rather than OpenSSL's built-in default (which a bundled OpenSSL
// points at its build machine), unless SSL_CERT_FILE names a trust store on purpose.
#include "outbound/tls_client_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

namespace orvan::engine {
namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

int rootsTrusted() {
  TlsClientContext context(TlsClientSettings{"trojan.orvan.test", "", {}});
  EXPECT_FALSE(context.error()) << context.error().message();
  X509_STORE* store = SSL_CTX_get_cert_store(context.native());
  return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
}

TEST(SystemTrustRoots, ThePlatformsRootsOrTheStoreNamedOnPurpose) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(kSystemBundle, ec))
    GTEST_SKIP() << "no system CA bundle on this machine";
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  EXPECT_GT(rootsTrusted(), 1);

  const auto dir = std::filesystem::temp_directory_path() / "orvan-own-roots";
  std::filesystem::create_directories(dir, ec);
  const std::string ownCa = (dir / "ca.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                         " -days 2 -subj /CN=own -keyout " +
                         (dir / "ca.key").string() + " -out " + ownCa + " >/dev/null 2>&1")
                            .c_str()),
            0);
  ::setenv("SSL_CERT_FILE", ownCa.c_str(), 1);
  EXPECT_EQ(rootsTrusted(), 1);
  ::unsetenv("SSL_CERT_FILE");
  std::filesystem::remove_all(dir, ec);
}

// The system's roots are read once and shared: contexts made for many proxies, and again
// at every configuration swap, all point at the one store.
TEST(SystemTrustRoots, AreSharedByEveryContextThatTrustsThem) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(kSystemBundle, ec))
    GTEST_SKIP() << "no system CA bundle on this machine";
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  TlsClientContext first(TlsClientSettings{"a.orvan.test", "", {}});
  TlsClientContext second(TlsClientSettings{"b.orvan.test", "", {}});
  ASSERT_FALSE(first.error()) << first.error().message();
  ASSERT_FALSE(second.error()) << second.error().message();
  EXPECT_EQ(SSL_CTX_get_cert_store(first.native()), SSL_CTX_get_cert_store(second.native()));
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(first.native()))), 1);
}

}  // namespace
}  // namespace orvan::engine
