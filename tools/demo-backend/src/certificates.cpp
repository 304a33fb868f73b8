/*
 * Makes sure a local CA and a localhost server certificate exist in a folder, so the backend can
 * serve TLS that a client trusting the CA accepts. Each pair is read back from its PEM files and
 * kept when the certificate and key match and the certificate lasts beyond the renewal margin; a
 * server certificate must also verify under the CA's key. Otherwise a fresh EC key and certificate
 * are made and written atomically. The CA is settled first, so a renewed CA leaves the old server
 * certificate failing verification, and that certificate is remade under the new CA in the same
 * run.
 */
#include "certificates.h"

#include "data_dir.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvan::demo {

namespace {

// Takes the free function as a template argument, so each unique_ptr alias carries an empty
// deleter that releases its object with the matching OpenSSL call.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Days the CA stays valid, about ten years.
constexpr long kCaDays = 3650;
// Apple's platforms refuse TLS server certificates valid for longer than 825 days, even
// under a locally trusted CA.
constexpr long kServerDays = 825;
// A certificate this close to its end is remade at start rather than failing mid-demo.
constexpr long kRenewBeforeDays = 30;

[[noreturn]] void fail(const std::string& what) {
  std::string reason;
  // Reports only the earliest queued OpenSSL error, then empties the queue so the next failure
  // does not pick up this one's leftovers.
  if (const unsigned long error = ERR_get_error(); error != 0) {
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    reason = std::string(": ") + text;
  }
  ERR_clear_error();
  throw std::runtime_error(what + reason);
}

// For OpenSSL calls that return 1 on success and any other value on failure.
void check(int result, const std::string& what) {
  if (result != 1) fail(what);
}

KeyPtr makeKey() {
  // The null library context and property query select OpenSSL's defaults.
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) fail("cannot make an EC P-256 key");
  return key;
}

struct Extension {
  int nid;
  const char* value;
};

// A certificate for `subjectName` holding `key`'s public half, signed by `issuerKey`
// (issued by `issuer`, or by itself when there is none).
CertificatePtr makeCertificate(const std::string& subjectName, EVP_PKEY* key, X509* issuer,
                               EVP_PKEY* issuerKey, long days,
                               const std::vector<Extension>& extensions) {
  CertificatePtr certificate(X509_new());
  if (!certificate) fail("cannot make a certificate");
  X509* cert = certificate.get();
  check(X509_set_version(cert, X509_VERSION_3), "cannot set the certificate version");

  BignumPtr serial(BN_new());
  // 127 random bits give a nonnegative serial below 2^127, well inside the 20-octet limit on X.509
  // serial numbers, and remade certificates are unlikely to repeat a serial.
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)))
    fail("cannot set the certificate serial number");

  // An hour of slack for clocks that run a little behind.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert), -3600) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert), static_cast<int>(days), 0, nullptr))
    fail("cannot set the certificate validity");

  X509_NAME* name = X509_get_subject_name(cert);
  const auto* nameText = reinterpret_cast<const unsigned char*>(subjectName.c_str());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Orvan demo"), -1, -1, 0),
        "cannot set the certificate subject");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, nameText, -1, -1, 0),
        "cannot set the certificate subject");
  // Without an issuer, the certificate names itself as issuer, which makes it self-signed.
  check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name),
        "cannot set the certificate issuer");
  check(X509_set_pubkey(cert, key), "cannot set the certificate key");

  X509V3_CTX context;
  // A self-signed certificate acts as its own issuer here, so authorityKeyIdentifier takes its key
  // id from the subjectKeyIdentifier already added to the same certificate; callers therefore list
  // the subject key identifier before the authority one.
  X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    // Each value is parsed as OpenSSL's extension configuration text, for example
    // "critical,CA:TRUE,pathlen:0".
    ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    if (!extension || !X509_add_ext(cert, extension.get(), -1))
      fail(std::string("cannot add the certificate extension ") + OBJ_nid2sn(nid));
  }

  // Signs with SHA-256 under the issuer's key, which for the CA is its own key.
  if (X509_sign(cert, issuerKey, EVP_sha256()) <= 0) fail("cannot sign the certificate");
  return certificate;
}

std::string pemOf(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) fail("cannot encode a certificate");
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's buffer, so the bytes are copied into the string before
  // the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("cannot encode a private key");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

CertificatePtr readCertificate(const std::filesystem::path& file) {
  BioPtr bio(BIO_new_file(file.c_str(), "r"));
  CertificatePtr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                 : nullptr);
  ERR_clear_error();
  return certificate;
}

KeyPtr readKey(const std::filesystem::path& file) {
  BioPtr bio(BIO_new_file(file.c_str(), "r"));
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return key;
}

// Valid for at least a while longer.
bool lastsAWhile(X509* certificate) {
  // Example: with the 30-day margin, a certificate that ends in 20 days fails this test and is
  // remade at start.
  time_t soon = std::time(nullptr) + kRenewBeforeDays * 24 * 3600;
  return X509_cmp_time(X509_get0_notAfter(certificate), &soon) > 0;
}

struct Pair {
  CertificatePtr certificate;
  KeyPtr key;
};

// The CA from the folder when it is whole and lasts, else a new one written there.
Pair ensureCa(const std::filesystem::path& certificateFile, const std::filesystem::path& keyFile) {
  Pair ca{readCertificate(certificateFile), readKey(keyFile)};
  // Reused only when both files parse, the key belongs to the certificate and the certificate
  // lasts beyond the margin; failing any one of these makes a new pair.
  if (ca.certificate && ca.key && X509_check_private_key(ca.certificate.get(), ca.key.get()) == 1 &&
      lastsAWhile(ca.certificate.get()))
    return ca;
  // Clears whatever errors the checks above queued.
  ERR_clear_error();
  ca.key = makeKey();
  const std::vector<Extension> extensions{
      {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
      {NID_key_usage, "critical,keyCertSign,cRLSign"},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
  };
  ca.certificate = makeCertificate("Orvan demo local CA", ca.key.get(), nullptr, ca.key.get(),
                                   kCaDays, extensions);
  // The key first: a CA certificate without its key would be kept and never match.
  writeFileAtomically(keyFile, pemOf(ca.key.get()), 0600);
  writeFileAtomically(certificateFile, pemOf(ca.certificate.get()), 0644);
  return ca;
}

void ensureServer(const Pair& ca, const std::filesystem::path& certificateFile,
                  const std::filesystem::path& keyFile) {
  Pair server{readCertificate(certificateFile), readKey(keyFile)};
  if (server.certificate && server.key &&
      X509_check_private_key(server.certificate.get(), server.key.get()) == 1 &&
      X509_verify(server.certificate.get(), ca.key.get()) == 1 &&
      lastsAWhile(server.certificate.get()))
    return;
  ERR_clear_error();
  server.key = makeKey();
  const std::vector<Extension> extensions{
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
  };
  server.certificate = makeCertificate("localhost", server.key.get(), ca.certificate.get(),
                                       ca.key.get(), kServerDays, extensions);
  // Same order as for the CA; a certificate without its matching key fails the match check at the
  // next start and is remade.
  writeFileAtomically(keyFile, pemOf(server.key.get()), 0600);
  writeFileAtomically(certificateFile, pemOf(server.certificate.get()), 0644);
}

}  // namespace

CertificateFiles ensureCertificates(const std::filesystem::path& dir) {
  // ca.key is read and written in this folder but is not among the returned files.
  CertificateFiles files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const Pair ca = ensureCa(files.caCertificate, dir / "ca.key");
  ensureServer(ca, files.serverCertificate, files.serverKey);
  return files;
}

}  // namespace orvan::demo
