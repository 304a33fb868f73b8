// A running backend for one test, and the calls a test makes to it: API calls as the
// client makes them, raw requests, and the test controls.
#pragma once

#include "child_process.h"
#include "https_client.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace orvan::demo::test {

using nlohmann::ordered_json;

// Lower-case hex MD5, computed here on its own.
std::string md5Hex(const std::string& text);

// The registration signature: md5Hex of device id + salt + platform.
std::string signatureOf(const std::string& device, const std::string& os);

void writeTextFile(const std::filesystem::path& file, const std::string& text);

// The /app/init body as the client sends it, members in its order.
ordered_json initBody(const std::string& device, int type);

class DemoBackend {
 public:
  // A backend on `listeners` ports over `dataDir` (a fresh temp folder when none is given).
  explicit DemoBackend(int listeners = 1,
                       std::optional<std::filesystem::path> dataDir = std::nullopt,
                       std::optional<std::filesystem::path> configFile = std::nullopt);

  bool ready() const { return process_->ready(); }
  unsigned short port(int listener = 0) const { return process_->ports().at(listener); }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  std::string adminToken() const;
  // Stops the process; the exit code (0 for a clean exit).
  int stop(int signal);

  Reply send(int listener, boost::beast::http::verb method, const std::string& target,
             const std::string& body, const Headers& headers) const;

  // POSTs `body` to an API path with the client's headers (Authorization "Bearer <token>",
  // or empty without a token) and returns the envelope; a non-200 or non-JSON answer fails
  // the test and gives null.
  ordered_json api(const std::string& path, const ordered_json& body, const std::string& token = {},
                   int listener = 0, const std::string& language = "en") const;
  // /app/init for `device`; its envelope.
  ordered_json registerDevice(const std::string& device, int type, int listener = 0) const;

  // A test control, with the admin token.
  Reply control(boost::beast::http::verb method, const std::string& target,
                const std::string& body = {}, int listener = 0) const;

 private:
  std::unique_ptr<TempDir> ownDir_;
  std::filesystem::path dataDir_;
  std::unique_ptr<BackendProcess> process_;
};

}  // namespace orvan::demo::test
