// The API's answers from a configuration: account information, service credentials,
// notices, support page, templates, and the HTTP-level answers around them.
#include "demo_backend.h"

#include <gtest/gtest.h>

namespace orvan::demo::test {
namespace {

namespace http = boost::beast::http;

// The dump comparison in FetchServiceGivesTheAreasCredentials checks these credentials member by
// member, in this order.
const ordered_json kJapan{{"host", "jp.orvan.example"}, {"port", 443},           {"secret", "s-jp"},
                          {"sni", "jp.orvan.example"},  {"gpt_host", "1.2.3.4"}, {"gpt_port", 8388},
                          {"gpt_password", "g-jp"}};
// Credentials under "*", which every area without its own entry receives.
const ordered_json kAnywhere{{"host", "127.0.0.1"}, {"port", 18443}, {"secret", "s-any"}};

// The areas' names are the keys under "services". "api_domain" puts "z" before "a" so a test can
// see that the order given is kept.
ordered_json configuration() {
  return {
      {"areas", {{{"code", "jp"}, {"name", "日本"}}, {{"code", "us"}, {"name", "美国"}}}},
      {"promotion", {{"url", "https://orvan.example/promo"}, {"title", "Spring"}}},
      // Order matters to the client: it tries the hosts in the order given.
      {"api_domain", {{"z", "127.0.0.1:2"}, {"a", "127.0.0.1:1"}}},
      {"notice",
       {{"title", "维护通知"},
        {"text", "Tonight"},
        {"button", "OK"},
        {"url", "https://n.example"}}},
      {"kefu_url", "https://orvan.example/help"},
      {"services", {{"日本", kJapan}, {"*", kAnywhere}}},
      {"templates", {{"rule", {{"version", "r2"}, {"file", "rule.yaml"}}}}},
      {"app", {{"version", "20250601"}, {"upgrade", true}}},
      {"accounts", {{{"username", "bob"}, {"password", "builder"}}}},
      {"token_lifetime_seconds", 3600},
  };
}

// A backend on two listeners with `configuration()` and its rule template file.
class ApiTest : public ::testing::Test {
 protected:
  // The rule file is written before the backend starts because the configuration names it. The
  // data folder lives in a fresh temporary directory, so each test starts without stored accounts.
  void SetUp() override {
    writeTextFile(dir_.path() / "rule.yaml", kRuleText);
    writeTextFile(dir_.path() / "config.json", configuration().dump(2));
    backend_ = std::make_unique<DemoBackend>(2, dir_.path() / "data", dir_.path() / "config.json");
    ASSERT_TRUE(backend_->ready());
    // The device registers on listener 0. The token works on both listeners because they share one
    // ServiceState.
    token_ = backend_->registerDevice(kDevice, 0)["data"]["token"];
  }

  // Every call carries the test's current token_; `listener` picks the host.
  ordered_json call(const std::string& path, ordered_json body, int listener = 0) {
    return backend_->api(path, body, token_, listener);
  }

  ordered_json fetchInfo(const std::string& rule, const std::string& global, const std::string& app,
                         int listener = 0) {
    ordered_json body;
    body["device_uuid"] = kDevice;
    body["rule_version"] = rule;
    body["global_version"] = global;
    body["app_version"] = app;
    return call("/app/sec/fetch_info", body, listener);
  }

  // Replaces the whole configuration through the control path and reports only the HTTP status.
  unsigned replaceConfig(const ordered_json& config) {
    return backend_->control(http::verb::post, "/demo/config", config.dump()).status;
  }

  static constexpr const char* kDevice = "device-api";
  static constexpr const char* kRuleText = "rules:\n  - MATCH,节点\n";
  TempDir dir_;
  std::unique_ptr<DemoBackend> backend_;
  std::string token_;
};

TEST_F(ApiTest, FetchInfoAnswersFromTheConfiguration) {
  // All three versions are asked for as configured, so rule_upgrade and app_upgrade are false
  // here; the loop below also checks the other versions.
  const auto info = fetchInfo("r2", "", "20250601");
  ASSERT_EQ(info["code"], 0);
  const auto& data = info["data"];
  std::vector<std::string> members;
  for (const auto& [key, value] : data.items()) members.push_back(key);
  // The data members are checked by name and order, not only by value.
  EXPECT_EQ(members,
            (std::vector<std::string>{"view_list", "app_upgrade", "rule_upgrade", "global_upgrade",
                                      "promotion", "api_domain", "notice"}));
  EXPECT_EQ(data["view_list"], configuration()["areas"]);
  EXPECT_EQ(data["promotion"], configuration()["promotion"]);
  // Comparing dumped text pins the order down: "z" must come before "a".
  EXPECT_EQ(data["api_domain"].dump(), R"({"z":"127.0.0.1:2","a":"127.0.0.1:1"})");
  // The configuration has no "global" template, so no global upgrade is offered.
  EXPECT_EQ(data["global_upgrade"]["upgrade"], false) << "no global template configured";

  struct Case {
    const char* rule;
    const char* app;
    bool ruleUpgrade;
    bool appUpgrade;
  };
  // A version equal to the configured one means no upgrade. An older one, or an empty string,
  // means upgrade.
  const std::vector<Case> cases{
      {"r2", "20250601", false, false},
      {"r1", "20250101", true, true},
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + "/" + c.app);
    for (int listener : {0, 1}) {
      const auto answer = fetchInfo(c.rule, "", c.app, listener)["data"];
      EXPECT_EQ(
          answer["rule_upgrade"],
          (ordered_json{{"upgrade", c.ruleUpgrade},
                        {"version", "r2"},
                        {"url", "https://127.0.0.1:" + std::to_string(backend_->port(listener)) +
                                    "/templates/rule"}}));
      EXPECT_EQ(answer["app_upgrade"],
                (ordered_json{{"upgrade", c.appUpgrade}, {"version", "20250601"}}));
    }
  }

  // Without "upgrade": true the client is never told to upgrade, and without api_domain
  // the member is left out.
  ordered_json config = configuration();
  config["app"]["upgrade"] = false;
  config.erase("api_domain");
  ASSERT_EQ(replaceConfig(config), 200u);
  // "old" differs from the configured version, yet "upgrade" stays false because the configuration
  // turned upgrades off.
  const auto later = fetchInfo("r2", "", "old")["data"];
  EXPECT_EQ(later["app_upgrade"]["upgrade"], false);
  EXPECT_FALSE(later.contains("api_domain"));
}

TEST_F(ApiTest, NoticeIsOfferedToEachDeviceUntilItFetchedIt) {
  const ordered_json noticeRequest{{"device_uuid", kDevice}, {"version", "20250601"}};
  // 1 means this device has not fetched the notice yet.
  EXPECT_EQ(fetchInfo("", "", "")["data"]["notice"], 1);
  const auto notice = call("/app/sec/notice", noticeRequest);
  ASSERT_EQ(notice["code"], 0);
  EXPECT_EQ(notice["data"], configuration()["notice"]);
  // The fetch on listener 0 shows on listener 1, because both share the backend state.
  EXPECT_EQ(fetchInfo("", "", "", 1)["data"]["notice"], 0) << "fetched is fetched on every host";

  const std::string other = backend_->registerDevice("device-api-2", 0)["data"]["token"];
  ordered_json otherInfo{{"device_uuid", "device-api-2"},
                         {"rule_version", ""},
                         {"global_version", ""},
                         {"app_version", ""}};
  // The other device has not fetched the notice, so it is still offered.
  EXPECT_EQ(backend_->api("/app/sec/fetch_info", otherInfo, other)["data"]["notice"], 1);

  ordered_json config = configuration();
  config["notice"]["text"] = "Tomorrow";
  ASSERT_EQ(replaceConfig(config), 200u);
  // Changing only the notice's text makes it new again for a device that fetched the old one.
  EXPECT_EQ(fetchInfo("", "", "")["data"]["notice"], 1) << "a new notice is new to everyone";

  // A null notice is never offered, and asking for one anyway gives code 2010.
  config["notice"] = nullptr;
  ASSERT_EQ(replaceConfig(config), 200u);
  EXPECT_EQ(fetchInfo("", "", "")["data"]["notice"], 0);
  EXPECT_EQ(call("/app/sec/notice", noticeRequest)["code"], 2010);
}

TEST_F(ApiTest, FetchServiceGivesTheAreasCredentials) {
  struct Case {
    const char* area;
    ordered_json credentials;  // null: refused
  };
  const auto ask = [&](const char* area) {
    return call("/app/sec/fetch_service", {{"device_uuid", kDevice}, {"area", area}});
  };
  // "美国" is an area with no service entry, and "Atlantis" is not even an area; both get the "*"
  // credentials.
  const std::vector<Case> cases{{"日本", kJapan}, {"美国", kAnywhere}, {"Atlantis", kAnywhere}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area);
    const auto answer = ask(c.area);
    EXPECT_EQ(answer["code"], 0);
    EXPECT_EQ(answer["data"].dump(), c.credentials.dump()) << "members in their order";
  }
  ordered_json config = configuration();
  // Without "*", an area with no entry of its own is refused with code 2009 and a message that is
  // not empty.
  config["services"].erase("*");
  ASSERT_EQ(replaceConfig(config), 200u);
  EXPECT_EQ(ask("日本")["data"], kJapan);
  const auto refused = ask("美国");
  EXPECT_EQ(refused["code"], 2009);
  EXPECT_FALSE(refused["message"].get<std::string>().empty());
}

TEST_F(ApiTest, SupportPageAndTemplates) {
  const auto kefu = call("/app/sec/kefu_page", {{"device_uuid", kDevice}});
  EXPECT_EQ(kefu["code"], 0);
  EXPECT_EQ(kefu["data"], (ordered_json{{"url", "https://orvan.example/help"}}));

  struct Case {
    http::verb method;
    const char* target;
    unsigned status;
    const char* body;  // nullptr: not checked
  };
  // No global template is configured, which gives 404; POST on a template path gives 405.
  const std::vector<Case> cases{
      {http::verb::get, "/templates/rule", 200, kRuleText},
      {http::verb::get, "/templates/global", 404, nullptr},
      {http::verb::post, "/templates/rule", 405, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    for (int listener : {0, 1}) {
      const auto reply = backend_->send(listener, c.method, c.target, {}, {});
      EXPECT_EQ(reply.status, c.status);
      if (c.body) {
        EXPECT_EQ(reply.body, c.body);
        // Templates are served as plain text, not JSON.
        EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
      }
    }
  }
}

TEST_F(ApiTest, ConfigurationReplacedAtRunTime) {
  struct Case {
    const char* name;
    ordered_json config;
    unsigned status;
  };
  // The cases run in order against one backend. The four invalid configurations are refused with
  // 400 and change nothing, so the configuration in force afterwards is the last case's.
  const std::vector<Case> cases{
      {"not an object", ordered_json::array(), 400},
      {"misspelt member", {{"area", ordered_json::array()}}, 400},
      {"area without name", {{"areas", {{{"code", "jp"}}}}}, 400},
      {"account without password", {{"accounts", {{{"username", "carol"}}}}}, 400},
      {"new account and areas",
       {{"areas", {{{"code", "de"}, {"name", "德国"}}}},
        {"accounts", {{{"username", "carol"}, {"password", "c"}}}}},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = backend_->control(http::verb::post, "/demo/config", c.config.dump());
    EXPECT_EQ(reply.status, c.status) << reply.body;
  }
  // The areas now in force are the last configuration's.
  EXPECT_EQ(fetchInfo("", "", "")["data"]["view_list"], cases.back().config["areas"]);
  // bob is not in the new configuration but can still log in. Each login's token replaces token_,
  // so the next call goes out with it.
  for (const auto& [user, password] : {std::pair{"carol", "c"}, std::pair{"bob", "builder"}}) {
    SCOPED_TRACE(user);
    const auto login =
        call("/app/login", {{"device_uuid", kDevice}, {"username", user}, {"password", password}});
    EXPECT_EQ(login["code"], 0) << "accounts stay when the configuration changes";
    token_ = login["data"]["token"];
  }
}

TEST_F(ApiTest, HttpLevelAnswers) {
  struct Case {
    const char* name;
    http::verb method;
    const char* target;
    std::string body;
    unsigned status;
    int code;  // -1: not an API envelope
  };
  // A body that is not JSON, or an empty body, still gets HTTP 200 with an envelope code. A body
  // over the 1 MiB cap gets a plain 413.
  const std::vector<Case> cases{
      {"unknown path", http::verb::post, "/app/nothing", "{}", 404, -1},
      {"outside the API", http::verb::get, "/", "", 404, -1},
      {"API path with GET", http::verb::get, "/app/init", "", 405, -1},
      {"body not JSON", http::verb::post, "/app/init", "device_uuid=x", 200, 2001},
      {"empty body", http::verb::post, "/app/sec/fetch_info", "", 200, 2001},
      {"body too large", http::verb::post, "/app/init", std::string(2 * 1024 * 1024, ' '), 413, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply =
        backend_->send(0, c.method, c.target, c.body, {{"Content-Type", "application/json"}});
    // Even the 413 reaches the client, because the listener reads and drops the rest of the body
    // before closing.
    EXPECT_TRUE(reply.answered);
    EXPECT_EQ(reply.status, c.status);
    if (c.code >= 0) {
      EXPECT_EQ(reply.contentType, "application/json");
      EXPECT_EQ(ordered_json::parse(reply.body)["code"], c.code);
    }
  }
  // Every call behind the token asks a caller without one to register again.
  for (const char* path : {"/app/sec/fetch_info", "/app/sec/fetch_service", "/app/sec/notice",
                           "/app/sec/modify_password", "/app/sec/kefu_page", "/app/login"}) {
    SCOPED_TRACE(path);
    // The body carries every member any of these paths needs, so only the token decides the
    // answer.
    const ordered_json body{{"device_uuid", kDevice}, {"rule_version", ""}, {"global_version", ""},
                            {"app_version", ""},      {"area", "日本"},     {"version", ""},
                            {"password", "builder"},  {"username", "bob"}};
    // An empty token gets 1001, the code that asks the caller to register again.
    EXPECT_EQ(backend_->api(path, body, "")["code"], 1001);
    // Registering the same device again gives a fresh token on every pass, and that token is the
    // one the next call uses.
    const std::string token = backend_->registerDevice(kDevice, 1)["data"]["token"];
    EXPECT_EQ(backend_->api(path, body, token)["code"], 0) << "and answers with the token";
  }
}

}  // namespace
}  // namespace orvan::demo::test
