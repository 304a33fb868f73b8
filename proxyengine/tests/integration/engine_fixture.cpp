/*
 * Keeps one engine for the whole test process. The first get() starts its controller, then pushes
 * a base configuration on a free proxy port and starts the service, retrying on another port up to
 * 20 times; any failure aborts the process. Helpers build configuration text on that port, send it
 * to the controller, read JSON back, poll for a listed connection and run curl through the proxy
 * in each inbound form.
 */
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace orvan::test {

EngineFixture& EngineFixture::get() {
  // A function-local static is built once, on the first call, even when threads race.
  static EngineFixture fixture;
  return fixture;
}

EngineFixture::EngineFixture() {
  auto& engine = EngineLibrary::get();
  // Port 0 lets the controller take any free port; an empty address means it did not start.
  controller_ = engine.StartRust("127.0.0.1:0");
  if (controller_.empty()) {
    std::fprintf(stderr, "the engine's controller did not start\n");
    std::abort();
  }
  // A port the kernel just handed out and we released can be taken again at once by any
  // outgoing connection on the machine (tests run side by side), so a failed bind is
  // retried on another port rather than taken as the engine's fault.
  for (int attempt = 0; attempt < 20; ++attempt) {
    proxyPort_ = freePort();
    // Written after proxyPort_ changes, because configText embeds that port.
    const std::string config = writeTempFile("base.yaml", configText("rules:\n  - MATCH,DIRECT\n"));
    if (engine.SetConfig(config.c_str()) != 1) {
      std::fprintf(stderr, "the engine refused the base configuration\n");
      std::abort();
    }
    // Any result other than 1 is taken as a lost port, and the loop tries another.
    if (engine.StartService() == 1) return;
  }
  std::fprintf(stderr, "the engine could not listen on a free port in 20 attempts\n");
  std::abort();
}

std::string EngineFixture::configText(const std::string& rest,
                                      const std::string& moreTimeouts) const {
  // `moreTimeouts` lands inside the timeouts section and `rest` after it, so both must carry their
  // own indentation and trailing newline.
  return "inbound:\n  listen: 127.0.0.1\n  mixed-port: " + std::to_string(proxyPort_) +
         "\ntimeouts:\n  connect: 2000\n  handshake: 1000\n  idle: 5000\n" + moreTimeouts +
         rest;
}

HttpReply EngineFixture::apply(const std::string& yaml, const std::string& query) {
  return httpRequest(controller_, "PUT", "/configs" + query,
                     nlohmann::json{{"payload", yaml}}.dump());
}

nlohmann::json EngineFixture::getJson(const std::string& path) {
  auto reply = httpRequest(controller_, "GET", path);
  // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
  return nlohmann::json::parse(reply.body, nullptr, false);
}

nlohmann::json EngineFixture::waitForConnection(const std::string& host, unsigned short port) {
  // 250 tries 20 ms apart make roughly 5 s, plus the time the requests take.
  for (int attempt = 0; attempt < 250; ++attempt) {
    auto listing = getJson("/connections");
    for (const auto& connection : listing["connections"]) {
      if (connection["host"] == host && connection["port"] == port) return connection;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

const char* inboundName(Inbound inbound) {
  switch (inbound) {
    case Inbound::HttpForward:
      return "http";
    case Inbound::HttpConnect:
      return "connect";
    case Inbound::Socks5:
      return "socks5";
  }
  // Reached only for a value outside the enum.
  return "";
}

std::string curlThrough(Inbound inbound, unsigned short proxyPort, const std::string& url,
                        const std::string& extraArgs, int* status) {
  const std::string proxy = "127.0.0.1:" + std::to_string(proxyPort);
  std::string flags;
  switch (inbound) {
    case Inbound::HttpForward:
      flags = "--proxy http://" + proxy;
      break;
    case Inbound::HttpConnect:
      flags = "--proxytunnel --proxy http://" + proxy;
      break;
    case Inbound::Socks5:
      // socks5h makes the proxy resolve the host name.
      flags = "--proxy socks5h://" + proxy;
      break;
  }
  // With --max-time 15, a stall ends in curl's exit status 28, which callers check for; the URL is
  // single-quoted for the shell.
  return run("curl -sS --max-time 15 --noproxy '' " + flags + " " + extraArgs + " '" + url + "'",
             status);
}

}  // namespace orvan::test
