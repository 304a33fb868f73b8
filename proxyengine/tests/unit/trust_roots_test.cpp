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

// A bundle named by SSL_CERT_FILE adds its CAs to the system's (a local CA for a
// development server, the tests' own CA).
TEST(SystemTrustRoots, AnExtraBundleAddsToTheSystemRoots) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(kSystemBundle, ec))
    GTEST_SKIP() << "no system CA bundle on this machine";
  const auto folder = std::filesystem::temp_directory_path() / "orvan-extra-roots";
  std::filesystem::create_directories(folder, ec);
  const auto ca = folder / "extra-ca.pem";
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -keyout '" +
      (folder / "extra-ca.key").string() + "' -out '" + ca.string() +
      "' -days 2 -subj '/CN=Orvan Extra Test CA' 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const auto rootsWith = [](const char* extra) {
    if (extra) {
      ::setenv("SSL_CERT_FILE", extra, 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
    TlsClientContext context(TlsClientSettings{"trojan.orvan.test", "", {}});
    ::unsetenv("SSL_CERT_FILE");
    X509_STORE* store = SSL_CTX_get_cert_store(context.context().native_handle());
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
  };
  const int system = rootsWith(nullptr);
  EXPECT_GT(system, 0);
  EXPECT_EQ(rootsWith(ca.c_str()), system + 1);
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace orvan::engine
