/*
 * Test-side helpers that build what the client sends and drive a backend started for one test.
 * md5Hex and signatureOf compute the registration signature from the deployment settings, and
 * initBody places it in the /app/init body. DemoBackend owns the data folder, made as a temp
 * folder when none is given, together with the BackendProcess. Every request goes through
 * httpsExchange trusting the folder's ca.pem, and control reads the admin token from the folder on
 * each call.
 */
#include "demo_backend.h"

#include <deploy_settings.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace orvan::demo::test {

namespace http = boost::beast::http;

std::string md5Hex(const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // Two hex digits and the terminating NUL; the 16-byte MD5 digest gives 32 characters.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string signatureOf(const std::string& device, const std::string& os) {
  return md5Hex(device + std::string(deploy::signSalt) + os);
}

void writeTextFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

ordered_json initBody(const std::string& device, int type) {
  const std::string os(deploy::platform);
  // ordered_json keeps insertion order, so the dump lists device_uuid, device_os, the signature
  // field and type in that order.
  ordered_json body;
  body["device_uuid"] = device;
  body["device_os"] = os;
  body[std::string(deploy::signField)] = signatureOf(device, os);
  body["type"] = type;
  return body;
}

DemoBackend::DemoBackend(int listeners, std::optional<std::filesystem::path> dataDir,
                         std::optional<std::filesystem::path> configFile) {
  if (!dataDir) {
    ownDir_ = std::make_unique<TempDir>();
    dataDir = ownDir_->path() / "data";
  }
  dataDir_ = *dataDir;
  // Members are destroyed in reverse order, so process_ stops the backend in its destructor before
  // ownDir_ removes the folder it used.
  process_ = std::make_unique<BackendProcess>(dataDir_, listeners, configFile);
}

std::string DemoBackend::adminToken() const {
  std::ifstream file(dataDir_ / "admin-token");
  std::string token;
  // >> reads the first whitespace-delimited word, and a missing file gives an empty token.
  file >> token;
  return token;
}

int DemoBackend::stop(int signal) { return process_->stop(signal); }

Reply DemoBackend::send(int listener, http::verb method, const std::string& target,
                        const std::string& body, const Headers& headers) const {
  return httpsExchange(port(listener), dataDir_ / "ca.pem", method, target, body, headers);
}

ordered_json DemoBackend::api(const std::string& path, const ordered_json& body,
                              const std::string& token, int listener,
                              const std::string& language) const {
  const Headers headers{{"Content-Type", "application/json"},
                        {"Accept-Language", language},
                        {"Authorization", token.empty() ? std::string() : "Bearer " + token}};
  const Reply reply = send(listener, http::verb::post, path, body.dump(), headers);
  // EXPECT rather than ASSERT lets the test go on; a non-object answer comes back as a null value.
  EXPECT_TRUE(reply.answered) << path;
  EXPECT_EQ(reply.status, 200u) << path << ": " << reply.body;
  EXPECT_EQ(reply.contentType, "application/json") << path;
  auto envelope = ordered_json::parse(reply.body, nullptr, false);
  EXPECT_TRUE(envelope.is_object()) << path << ": " << reply.body;
  return envelope.is_object() ? envelope : ordered_json();
}

ordered_json DemoBackend::registerDevice(const std::string& device, int type, int listener) const {
  return api("/app/init", initBody(device, type), {}, listener);
}

Reply DemoBackend::control(http::verb method, const std::string& target, const std::string& body,
                           int listener) const {
  return send(listener, method, target, body,
              {{"X-Demo-Admin", adminToken()}, {"Content-Type", "application/json"}});
}

}  // namespace orvan::demo::test
