// The backend's own local CA and its server certificate. The client trusts the CA through
// ORVAN_EXTRA_CA_FILE, so the CA stays the same across runs (and keys) while the server
// certificate may be remade at any time.
#pragma once

#include <filesystem>

namespace orvan::demo {

struct CertificateFiles {
  std::filesystem::path caCertificate;      // ca.pem
  std::filesystem::path serverCertificate;  // server.pem
  std::filesystem::path serverKey;          // server.key
};

// Makes ca.pem/ca.key and server.pem/server.key in `dir` where they are missing, about to
// expire or no longer belong together. Throws std::runtime_error with OpenSSL's reason.
CertificateFiles ensureCertificates(const std::filesystem::path& dir);

}  // namespace orvan::demo
