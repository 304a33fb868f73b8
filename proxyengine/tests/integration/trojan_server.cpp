/*
 * Sets up a throwaway CA and server certificate with the openssl command line, then starts the
 * trojan server as a peer process that uses them. TestPki makes its own temporary directory,
 * creates a P-256 CA, a key and request for kServerName, and signs a certificate whose
 * subjectAltName names only kServerName. ok() tells whether the openssl steps succeeded.
 * startTrojan writes the server's JSON config with a fresh port, the fallback port and those
 * certificate files.
 */
#include "trojan_server.h"

#include "engine_library.h"
#include "http_client.h"

#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <cstdlib>
#include <vector>

namespace orvan::test {

TestPki::TestPki() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvan-trojan-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so `pattern` holds the real directory afterwards;
  // without a directory no later step can run.
  if (!mkdtemp(pattern.data())) std::abort();
  dir_ = pattern;
  const std::string d = dir_.string() + "/";
  const std::string quiet = " >/dev/null 2>&1";
  int status = 0;
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
      " -subj '/CN=Orvan Test CA' -keyout " +
          d + "ca.key -out " + d + "ca.pem" + quiet,
      &status);
  ok_ = status == 0;
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" +
          std::string(kServerName) + "' -keyout " + d + "server.key -out " + d + "server.csr" +
          quiet,
      &status);
  ok_ = ok_ && status == 0;
  run("printf 'subjectAltName=DNS:" + std::string(kServerName) + "\\n' > " + d + "ext.cnf",
      &status);
  // The CA and server steps share one lifetime of two days, and -CAcreateserial writes the serial
  // file beside ca.pem in the same directory.
  run("openssl x509 -req -days 2 -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
          "ca.key -CAcreateserial -extfile " + d + "ext.cnf -out " + d + "server.pem" + quiet,
      &status);
  ok_ = ok_ && status == 0;
}

TestPki::~TestPki() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::unique_ptr<PeerProcess> startTrojan(const TestPki& pki, unsigned short fallbackPort) {
  const unsigned short port = freePort();
  // The password is a JSON array holding kPassword alone, and log level 0 is what makes the server
  // log each request with its target.
  const nlohmann::json config = {
      {"run_type", "server"},
      {"local_addr", "127.0.0.1"},
      {"local_port", port},
      {"remote_addr", "127.0.0.1"},
      {"remote_port", fallbackPort},
      {"password", {kPassword}},
      {"log_level", 0},
      {"ssl", {{"cert", pki.file("server.pem")}, {"key", pki.file("server.key")}}},
  };
  return std::make_unique<PeerProcess>(
      "trojan", std::vector<std::string>{"trojan", "-c", "{config}"}, config.dump(), port);
}

}  // namespace orvan::test
