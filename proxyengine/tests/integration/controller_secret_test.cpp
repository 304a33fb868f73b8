// A controller whose configuration names a secret answers only calls that present it: any
// other local process is refused before the call is even looked at. The engine runs in a
// process of its own here, since the secret outlives every later configuration pushed
// through the controller and would lock the other tests out of the shared engine.
#include "engine_fixture.h"
#include "engine_library.h"
#include "http_client.h"
#include "peer_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#ifndef ORVAN_ENGINE_HOST
#error "ORVAN_ENGINE_HOST must name the engine host program"
#endif

namespace orvan::test {
namespace {

const std::string kSecret = "5f0c9a1e7b3d4c2a9e8f7061a2b3c4d5";

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

std::string configOn(unsigned short port, const std::string& extra) {
  return "inbound:\n  mixed-port: " + std::to_string(port) + "\nrules:\n  - MATCH,DIRECT\n" + extra;
}

TEST(ControllerSecretTest, OnlyCallsBearingTheSecretAreServed) {
  const unsigned short proxyPort = freePort();
  PeerProcess engine(
      "engine-host",
      {"sh", "-c", std::string("sleep 60 | exec ") + ORVAN_ENGINE_HOST + " \"$0\"", "{config}"},
      configOn(proxyPort, "secret: " + kSecret + "\n"), proxyPort);
  ASSERT_TRUE(engine.ready()) << engine.log();
  ASSERT_EQ(engine.countLines("ready "), 1) << engine.log();
  const std::string log = engine.log();
  const auto at = log.find("ready ") + 6;
  const std::string controller = log.substr(at, log.find('\n', at) - at);

  struct Case {
    const char* what;
    std::string headers;
    int status;
  } cases[] = {
      {"no header", "", 401},
      {"wrong secret", bearer(kSecret.substr(0, kSecret.size() - 1) + "0"), 401},
      {"secret's prefix", bearer(kSecret.substr(0, 8)), 401},
      {"secret and more", bearer(kSecret + "0"), 401},
      {"empty token", "Authorization: Bearer \r\n", 401},
      {"wrong scheme", "Authorization: Basic " + kSecret + "\r\n", 401},
      {"token without scheme", "Authorization: " + kSecret + "\r\n", 401},
      {"right secret", bearer(kSecret), 200},
      {"scheme in other case", "Authorization: bearer " + kSecret + "\r\n", 200},
  };
  for (const auto& c : cases) {
    for (const auto& [method, path] : {std::pair{"GET", "/"}, std::pair{"GET", "/connections"},
                                       std::pair{"DELETE", "/connections"}}) {
      const auto reply = httpRequest(controller, method, path, {}, std::nullopt, c.headers);
      const int expected = c.status == 200 && std::string(method) == "DELETE" ? 204 : c.status;
      EXPECT_EQ(reply.status, expected) << c.what << " " << method << " " << path;
      if (reply.status == 401) {
        // Nothing of the engine's state, and nothing of the secret, in a refusal.
        EXPECT_EQ(reply.body.find("connections"), std::string::npos) << c.what;
        EXPECT_EQ(reply.body.find(kSecret.substr(0, 6)), std::string::npos) << c.what;
      }
    }
  }
  // A refused push changes nothing.
  const auto openConfig = nlohmann::json{{"payload", configOn(proxyPort, "mode: direct\n")}}.dump();
  EXPECT_EQ(httpRequest(controller, "PUT", "/configs", openConfig).status, 401);
  const auto modeNow = [&] {
    const auto reply =
        httpRequest(controller, "GET", "/configs", {}, std::nullopt, bearer(kSecret));
    return nlohmann::json::parse(reply.body, nullptr, false)["mode"];
  };
  EXPECT_EQ(modeNow(), "rule");

  // A configuration that names no secret leaves the one in force.
  EXPECT_EQ(
      httpRequest(controller, "PUT", "/configs", openConfig, std::nullopt, bearer(kSecret)).status,
      204);
  EXPECT_EQ(modeNow(), "direct");
  EXPECT_EQ(httpRequest(controller, "GET", "/").status, 401);
  EXPECT_EQ(httpRequest(controller, "GET", "/", {}, std::nullopt, bearer(kSecret)).status, 200);

  // A configuration naming another secret replaces it.
  const auto rekeyed =
      nlohmann::json{{"payload", configOn(proxyPort, "secret: other-secret\n")}}.dump();
  EXPECT_EQ(
      httpRequest(controller, "PUT", "/configs", rekeyed, std::nullopt, bearer(kSecret)).status,
      204);
  EXPECT_EQ(httpRequest(controller, "GET", "/", {}, std::nullopt, bearer(kSecret)).status, 401);
  EXPECT_EQ(httpRequest(controller, "GET", "/", {}, std::nullopt, bearer("other-secret")).status,
            200);
}

TEST(ControllerSecretTest, WithoutASecretTheControllerIsOpen) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  EXPECT_EQ(httpRequest(fixture.controller(), "GET", "/").status, 200);
  // A caller that brings a secret anyway is served alike.
  EXPECT_EQ(httpRequest(fixture.controller(), "GET", "/", {}, std::nullopt, bearer("x")).status,
            200);
}

TEST(ControllerSecretTest, ASecretThatCannotTravelInAHeaderIsRefused) {
  auto& fixture = EngineFixture::get();
  for (const char* secret : {"\"\"", "\"two words\"", "\"tab\\there\"", "[a, b]"}) {
    const auto reply = fixture.apply(fixture.configText(std::string("secret: ") + secret + "\n"));
    EXPECT_EQ(reply.status, 400) << secret;
  }
  EXPECT_EQ(httpRequest(fixture.controller(), "GET", "/").status, 200);
}

}  // namespace
}  // namespace orvan::test
