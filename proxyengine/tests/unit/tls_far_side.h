// The far side of the TLS tests: a CA and a server certificate made with the openssl tool,
// and a TLS server context and a loopback listener that use them.
#pragma once

#include <stdlib.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvan::engine {

// A CA and a certificate it signed for `names` (trojan.orvan.test unless told), made with
// the openssl tool.
class TestPki {
 public:
  explicit TestPki(const std::string& names = "DNS:trojan.orvan.test") {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvan-tls-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    const std::string d = dir_.string() + "/";
    const std::string script =
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
        " -subj /CN=ca -keyout ca.key -out ca.pem"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
        " -subj /CN=trojan.orvan.test -keyout server.key -out server.csr"
        " && printf 'subjectAltName=" +
        names +
        "\\n' > ext.cnf"
        " && openssl x509 -req -days 2 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -extfile ext.cnf -out server.pem";
    ok_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  ~TestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return ok_; }
  std::string file(const char* name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

// The far side of the tunnels: the test's certificates, a TLS server context holding the
// server's, and a listener on a free loopback port, all run on one io_context.
struct TrojanServerSide {
  TestPki pki;
  boost::asio::io_context io;
  boost::asio::ssl::context serverTls{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};

  TrojanServerSide() {
    if (!pki.ok()) return;  // the test says so
    serverTls.use_certificate_chain_file(pki.file("server.pem"));
    serverTls.use_private_key_file(pki.file("server.key"), boost::asio::ssl::context::pem);
  }
};

}  // namespace orvan::engine
