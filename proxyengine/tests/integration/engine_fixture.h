// Starts the one engine of the test process with a controller and a proxy port, and
// gives tests a way to push configurations and read the controller.
#pragma once

#include "engine_library.h"
#include "http_client.h"

#include <nlohmann/json.hpp>
#include <string>

namespace orvan::test {

class EngineFixture {
 public:
  // Started once per process: controller on an ephemeral port, proxy on a free port.
  static EngineFixture& get();

  const std::string& controller() const { return controller_; }
  unsigned short proxyPort() const { return proxyPort_; }
  std::string proxyHostPort() const { return "127.0.0.1:" + std::to_string(proxyPort_); }

  // A configuration on the current proxy port with short time-outs, followed by `rest`
  // (proxies, groups, rules sections). `moreTimeouts` adds lines to the timeouts section
  // ("  udp-idle: 400\n").
  std::string configText(const std::string& rest, const std::string& moreTimeouts = {}) const;
  // PUT /configs; returns the status.
  HttpReply apply(const std::string& yaml, const std::string& query = "?force=false");
  nlohmann::json getJson(const std::string& path);
  // The first open connection whose host and port match, or null JSON after ~5 s.
  nlohmann::json waitForConnection(const std::string& host, unsigned short port);

 private:
  EngineFixture();
  std::string controller_;
  unsigned short proxyPort_ = 0;
};

// curl through the proxy port in one of the three inbound forms.
enum class Inbound { HttpForward, HttpConnect, Socks5 };
std::string curlThrough(Inbound inbound, unsigned short proxyPort, const std::string& url,
                        const std::string& extraArgs = {}, int* status = nullptr);
const char* inboundName(Inbound inbound);

}  // namespace orvan::test
