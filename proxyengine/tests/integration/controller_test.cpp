// The controller as the client drives it: greeting, configuration pushes that are
// refused without harm, group selection, and the guards against web pages.
#include "engine_fixture.h"
#include "origin_server.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace orvan::test {
namespace {

const std::string kGroups = R"(proxies:
  - name: corp
    type: http
    server: 127.0.0.1
    port: 9
    username: alice
    password: s3cret-never-shown
groups:
  - name: PROXY
    members: [DIRECT, corp]
  - name: outer
    members: [PROXY, REJECT]
rules:
  - MATCH,outer
)";

TEST(ControllerTest, StartRustReturnsTheSameListenerWhenCalledAgain) {
  auto& fixture = EngineFixture::get();
  auto& engine = EngineLibrary::get();
  EXPECT_EQ(std::string(engine.StartRust("127.0.0.1:0")), fixture.controller());
  EXPECT_EQ(engine.StartService(), 1);
  EXPECT_TRUE(fixture.controller().starts_with("127.0.0.1:"));
  EXPECT_EQ(httpRequest(fixture.controller(), "GET", "/").status, 200);
}

// Hosts may call StartRust from several threads at start-up: every call gets the one
// address text, which stays valid and unchanged (run alone, these are the first calls).
TEST(ControllerTest, StartRustCalledAtOnceFromManyThreadsGivesOneAddress) {
  auto& engine = EngineLibrary::get();
  std::array<const char*, 8> got{};
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < got.size(); ++i)
    callers.emplace_back([&engine, &got, i] { got[i] = engine.StartRust("127.0.0.1:0"); });
  for (auto& caller : callers) caller.join();
  const std::string address = got[0];
  EXPECT_TRUE(address.starts_with("127.0.0.1:")) << address;
  for (const char* each : got) {
    EXPECT_EQ(each, got[0]);
    EXPECT_EQ(std::string(each), address);
  }
  EXPECT_EQ(httpRequest(address, "GET", "/").status, 200);
}

TEST(ControllerTest, RefusesRequestsThatDoNotComeFromTheClient) {
  auto& fixture = EngineFixture::get();
  const std::string& own = fixture.controller();
  const std::string port = own.substr(own.rfind(':') + 1);
  struct Case {
    const char* what;
    std::optional<std::string> host;
    std::string headers;
    int status;
  } cases[] = {
      {"own address", std::nullopt, "", 200},
      {"localhost name", "localhost:" + port, "", 200},
      {"web page origin", std::nullopt, "Origin: http://evil.example\r\n", 403},
      {"null origin", std::nullopt, "Origin: null\r\n", 403},
      {"rebound name", "evil.example:" + port, "", 403},
      {"other port", "127.0.0.1:1", "", 403},
      {"no host", std::string(), "", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(httpRequest(own, "GET", "/", {}, c.host, c.headers).status, c.status) << c.what;
  }
}

TEST(ControllerTest, CapsRequestBodies) {
  auto& fixture = EngineFixture::get();
  const std::string huge(8 * 1024 * 1024 + 16, 'a');
  EXPECT_EQ(httpRequest(fixture.controller(), "PUT", "/configs", huge).status, 413);
  EXPECT_EQ(httpRequest(fixture.controller(), "GET", "/").status, 200);
}

TEST(ControllerTest, RefusedConfigurationKeepsTheOldOneServing) {
  auto& fixture = EngineFixture::get();
  OriginServer origin("origin");
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);

  struct Case {
    const char* what;
    std::string body;
    std::string fragment;
  } cases[] = {
      {"unknown rule target", fixture.configText("rules:\n  - MATCH,nowhere\n"), "line 9"},
      {"bad port",
       fixture.configText("proxies:\n  - {name: a, type: http, server: x, port: 70000}\n"),
       "line 9"},
      {"not YAML", "inbound: [\n", "line"},
  };
  for (const auto& c : cases) {
    auto reply = fixture.apply(c.body);
    EXPECT_EQ(reply.status, 400) << c.what;
    auto message = nlohmann::json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(message.is_object()) << c.what << ": " << reply.body;
    EXPECT_NE(message["message"].get<std::string>().find(c.fragment), std::string::npos)
        << c.what << ": " << message["message"];
  }
  auto notJson = httpRequest(fixture.controller(), "PUT", "/configs", "{payload");
  EXPECT_EQ(notJson.status, 400);
  EXPECT_EQ(curlThrough(Inbound::HttpForward, fixture.proxyPort(), origin.url("/")),
            "hello from origin");
}

TEST(ControllerTest, BusyPortIsRefusedAndTheProxyStaysWhereItWas) {
  auto& fixture = EngineFixture::get();
  OriginServer origin("origin");
  OriginServer squatter("squatter");  // holds a port so the engine cannot take it
  std::string moved = fixture.configText("rules:\n  - MATCH,DIRECT\n");
  moved.replace(moved.find(std::to_string(fixture.proxyPort())),
                std::to_string(fixture.proxyPort()).size(), std::to_string(squatter.port()));
  auto reply = fixture.apply(moved);
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("cannot listen"), std::string::npos) << reply.body;
  EXPECT_EQ(fixture.getJson("/configs")["mixed-port"], fixture.proxyPort());
  EXPECT_EQ(curlThrough(Inbound::HttpForward, fixture.proxyPort(), origin.url("/")),
            "hello from origin");
}

TEST(ControllerTest, ValidateChecksWithoutApplying) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("mode: rule\nrules:\n  - MATCH,DIRECT\n")).status,
            204);
  EXPECT_EQ(fixture.apply(fixture.configText("mode: direct\n"), "?validate=true").status, 204);
  EXPECT_EQ(fixture.getJson("/configs")["mode"], "rule");
  EXPECT_EQ(
      fixture.apply(fixture.configText("rules:\n  - MATCH,nowhere\n"), "?validate=true").status,
      400);
}

TEST(ControllerTest, SelectsGroupMembersAndNeverShowsSecrets) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText(kGroups)).status, 204);
  auto put = [&](const std::string& group, const std::string& body) {
    return httpRequest(fixture.controller(), "PUT", "/proxies/" + group, body).status;
  };
  EXPECT_EQ(put("PROXY", R"({"name":"corp"})"), 204);
  EXPECT_EQ(put("NOPE", R"({"name":"corp"})"), 404);
  EXPECT_EQ(put("PROXY", R"({"name":"elsewhere"})"), 400);
  EXPECT_EQ(put("PROXY", R"(not json)"), 400);
  EXPECT_EQ(put("outer", R"({"name":"REJECT"})"), 204);

  auto reply = httpRequest(fixture.controller(), "GET", "/proxies");
  EXPECT_EQ(reply.body.find("s3cret"), std::string::npos);
  EXPECT_EQ(reply.body.find("alice"), std::string::npos);
  auto listing = nlohmann::json::parse(reply.body);
  EXPECT_EQ(listing["groups"]["PROXY"]["selected"], "corp");
  EXPECT_EQ(listing["groups"]["outer"]["selected"], "REJECT");
  EXPECT_EQ(listing["groups"]["PROXY"]["members"], nlohmann::json({"DIRECT", "corp"}));
  EXPECT_EQ(listing["proxies"]["corp"]["type"], "http");
  EXPECT_EQ(listing["proxies"]["corp"]["port"], 9);

  // A new configuration keeps a choice that is still a member.
  ASSERT_EQ(fixture.apply(fixture.configText(kGroups)).status, 204);
  EXPECT_EQ(fixture.getJson("/proxies")["groups"]["PROXY"]["selected"], "corp");
}

TEST(ControllerTest, AnswersInJsonWhateverBytesARequestNames) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText(kGroups)).status, 204);
  for (const char* group : {"%FF", "%C3%28", "%0D%0AX-Injected:%201", "%E2%82"}) {
    auto reply = httpRequest(fixture.controller(), "PUT", std::string("/proxies/") + group,
                             R"({"name":"DIRECT"})");
    EXPECT_EQ(reply.status, 404) << group;
    auto message = nlohmann::json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(message.is_object()) << group << ": " << reply.body;
    EXPECT_TRUE(message["message"].get<std::string>().starts_with("no group")) << group;
  }
  EXPECT_EQ(httpRequest(fixture.controller(), "GET", "/connections").status, 200);
}

// A large configuration is checked and compiled away from the threads that serve the
// controller and the tunnels: calls made meanwhile are answered first, and a group choice
// made meanwhile holds in the new configuration.
TEST(ControllerTest, ALargeConfigurationDoesNotHoldUpOtherCalls) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText(kGroups)).status, 204);
  std::string rules = "rules:\n";
  for (int i = 0; i < 100000; ++i)
    rules += "  - DOMAIN-SUFFIX,site" + std::to_string(i) + ".test,outer\n";
  rules += "  - MATCH,outer\n";
  std::string large = fixture.configText(kGroups);
  large.replace(large.find("rules:\n  - MATCH,outer\n"), std::string::npos, rules);
  const std::string body = nlohmann::json{{"payload", large}}.dump();
  ASSERT_LT(body.size(), 8u * 1024 * 1024);

  using Clock = std::chrono::steady_clock;
  struct Timed {
    int status = 0;
    Clock::time_point done;
  };
  auto timed = [](auto call) {
    return std::async(std::launch::async, [call] {
      const int status = call();
      return Timed{status, Clock::now()};
    });
  };
  // As many pushes as the engine has threads, so none is left free if pushes take them.
  std::vector<std::future<Timed>> pushes;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
    // Pushes take their turns on the worker, each slow under a sanitizer.
    pushes.push_back(timed([&] {
      return httpRequest(fixture.controller(), "PUT", "/configs", body, std::nullopt, {}, 60000)
          .status;
    }));
  // Time for the pushes to arrive; the engine spends far longer on each.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto greeting = timed([&] { return httpRequest(fixture.controller(), "GET", "/").status; });
  auto choice = timed([&] {
    return httpRequest(fixture.controller(), "PUT", "/proxies/PROXY", R"({"name":"corp"})").status;
  });
  const Timed greeted = greeting.get();
  const Timed chosen = choice.get();
  EXPECT_EQ(greeted.status, 200);
  EXPECT_EQ(chosen.status, 204);
  // Every push was still under way when the other calls had their answers.
  for (auto& push : pushes) {
    const Timed pushed = push.get();
    EXPECT_EQ(pushed.status, 204);
    EXPECT_LT(greeted.done, pushed.done);
    EXPECT_LT(chosen.done, pushed.done);
  }
  EXPECT_EQ(fixture.getJson("/proxies")["groups"]["PROXY"]["selected"], "corp");
  ASSERT_EQ(
      httpRequest(fixture.controller(), "PUT", "/proxies/PROXY", R"({"name":"DIRECT"})").status,
      204);
}

TEST(ControllerTest, TrafficIsAlwaysAvailable) {
  auto traffic = EngineFixture::get().getJson("/traffic");
  EXPECT_TRUE(traffic["up"].is_number_unsigned());
  EXPECT_TRUE(traffic["down"].is_number_unsigned());
  EXPECT_TRUE(traffic["uploadTotal"].is_number_unsigned());
  EXPECT_TRUE(traffic["downloadTotal"].is_number_unsigned());
  EXPECT_TRUE(traffic["faults"].is_number_unsigned());
}

}  // namespace
}  // namespace orvan::test
