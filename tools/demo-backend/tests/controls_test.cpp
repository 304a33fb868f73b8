// The test controls: admin token, faults per listener, the request log.
#include "demo_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace orvan::demo::test {
namespace {

namespace http = boost::beast::http;

// Each header case is tried on three control endpoints; only the full 32-character token passes,
// so a 31-character prefix or a wrong token of the right length gets 403.
TEST(Controls, NeedTheAdminToken) {
  DemoBackend backend;
  ASSERT_TRUE(backend.ready());
  const std::string token = backend.adminToken();
  EXPECT_EQ(token.size(), 32u);
  struct Case {
    const char* name;
    Headers headers;
    unsigned status;
  };
  const std::vector<Case> cases{
      {"no header", {}, 403},
      {"empty", {{"X-Demo-Admin", ""}}, 403},
      {"wrong", {{"X-Demo-Admin", std::string(32, '0')}}, 403},
      {"prefix", {{"X-Demo-Admin", token.substr(0, 31)}}, 403},
      {"right", {{"X-Demo-Admin", token}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [method, target] : {std::pair{http::verb::get, "/demo/requests"},
                                         std::pair{http::verb::delete_, "/demo/faults"},
                                         std::pair{http::verb::post, "/demo/expire-tokens"}}) {
      EXPECT_EQ(backend.send(0, method, target, {}, c.headers).status, c.status) << target;
    }
  }
  // With the right token, an unknown control path gives 404 and a known path with an unsupported
  // method gives 405.
  EXPECT_EQ(backend.control(http::verb::get, "/demo/nothing").status, 404u);
  EXPECT_EQ(backend.control(http::verb::put, "/demo/faults").status, 405u);
}

// Each mode, switched on for /app/init on the first listener only: the first listener
// shows the fault, the second answers normally, and clearing ends it.
TEST(Controls, EachFaultModeHitsOnlyItsListener) {
  DemoBackend backend(2);
  ASSERT_TRUE(backend.ready());
  // Registers a freshly signed device on the given listener; isRegistration then expects an
  // answered 200 JSON envelope with code 0.
  const auto registerOn = [&](int listener) {
    const auto body = initBody("device-faults", 0).dump();
    return backend.send(listener, http::verb::post, "/app/init", body,
                        {{"Content-Type", "application/json"}});
  };
  const auto isRegistration = [](const Reply& reply) {
    const auto json = ordered_json::parse(reply.body, nullptr, false);
    return reply.answered && reply.status == 200 && json.is_object() && json["code"] == 0;
  };
  struct Case {
    const char* name;
    ordered_json fault;
    std::function<void(const Reply&)> check;
  };
  const std::vector<Case> cases{
      {"status",
       {{"mode", "status"}, {"status", 503}},
       [](const Reply& reply) {
         EXPECT_TRUE(reply.answered);
         EXPECT_EQ(reply.status, 503u);
       }},
      {"close", {{"mode", "close"}}, [](const Reply& reply) { EXPECT_FALSE(reply.answered); }},
      {"text",
       {{"mode", "text"}},
       [](const Reply& reply) {
         EXPECT_EQ(reply.status, 200u);
         EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
         EXPECT_TRUE(ordered_json::parse(reply.body, nullptr, false).is_discarded()) << reply.body;
       }},
      {"code",
       {{"mode", "code"}, {"code", 5}, {"message", "维护中"}, {"msg_url", "https://m.example"}},
       [](const Reply& reply) {
         EXPECT_EQ(reply.status, 200u);
         EXPECT_EQ(reply.contentType, "application/json");
         EXPECT_EQ(reply.body,
                   R"({"code":5,"message":"维护中","msg_url":"https://m.example","data":{}})");
       }},
      // The answer comes, late: never before the delay (a lower bound only, so no timing
      // flakiness on a slow machine).
      {"slow", {{"mode", "slow"}, {"delay_ms", 300}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is added here so every case is set for /app/init, and the trailing 0 sends the
    // control to the first listener, whose faults alone it changes.
    ordered_json fault = c.fault;
    fault["path"] = "/app/init";
    ASSERT_EQ(backend.control(http::verb::post, "/demo/faults", fault.dump(), 0).status, 200u);
    for (int round = 0; round < 2; ++round) {  // no "times": it lasts until cleared
      const auto start = std::chrono::steady_clock::now();
      const Reply faulty = registerOn(0);
      // A case without a check is the slow mode: the registration must still succeed, and take at
      // least the 300 ms delay.
      if (c.check) {
        c.check(faulty);
      } else {
        EXPECT_TRUE(isRegistration(faulty));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
      }
    }
    // Listener 1 gets no fault because the control went to listener 0 only.
    EXPECT_TRUE(isRegistration(registerOn(1))) << "the other listener is fine";
    ASSERT_EQ(backend.control(http::verb::delete_, "/demo/faults", {}, 0).status, 200u);
    EXPECT_TRUE(isRegistration(registerOn(0))) << "cleared";
  }
}

TEST(Controls, FaultsMatchTheirPathAndCountTheirTimes) {
  DemoBackend backend;
  ASSERT_TRUE(backend.ready());
  const auto statusOf = [&](const char* path) {
    return backend.send(0, http::verb::post, path, initBody("device-times", 0).dump(), {}).status;
  };
  const auto setFault = [&](const ordered_json& fault) {
    return backend.control(http::verb::post, "/demo/faults", fault.dump()).status;
  };
  // This fault names no status, and the steps below show it answering 500.
  ASSERT_EQ(setFault({{"path", "/app/sec/kefu_page"}, {"mode", "status"}, {"times", 2}}), 200u);
  ASSERT_EQ(setFault({{"path", "*"}, {"mode", "status"}, {"status", 502}, {"times", 3}}), 200u);
  ASSERT_EQ(setFault({{"path", "/app/init"}, {"mode", "status"}, {"status", 504}, {"times", 1}}),
            200u);
  // Its own path's fault first; "*" for the others, and once a fault has used its times,
  // the path falls to "*" and then to normal answers.
  struct Step {
    const char* path;
    unsigned status;
  };
  // Trace: init meets its own 504 (used up), then "*" gives 502 (2 left); kefu_page gives 500 (1
  // left); login takes "*" 502 (1 left); kefu_page 500 (used up); kefu_page falls to "*" 502 (used
  // up); after that, kefu_page and init both get 200.
  const std::vector<Step> steps{
      {"/app/init", 504},          {"/app/init", 502},          {"/app/sec/kefu_page", 500},
      {"/app/login", 502},         {"/app/sec/kefu_page", 500}, {"/app/sec/kefu_page", 502},
      {"/app/sec/kefu_page", 200}, {"/app/init", 200},
  };
  for (const auto& step : steps) EXPECT_EQ(statusOf(step.path), step.status) << step.path;

  // A fault set again for the same path replaces the earlier one.
  ASSERT_EQ(setFault({{"path", "/app/init"}, {"mode", "status"}, {"status", 500}}), 200u);
  ASSERT_EQ(setFault({{"path", "/app/init"}, {"mode", "status"}, {"status", 503}}), 200u);
  // Neither fault has times, so the 503 stays in force for the rest of the test.
  EXPECT_EQ(statusOf("/app/init"), 503u);

  // Each must be refused with 400: an unknown mode, a path without the leading slash, no path,
  // zero times, status 700, a negative delay, code mode without a code, and a non-string message.
  const std::vector<ordered_json> refused{
      {{"path", "/app/init"}, {"mode", "explode"}},
      {{"path", "app/init"}, {"mode", "close"}},
      {{"mode", "close"}},
      {{"path", "*"}, {"mode", "close"}, {"times", 0}},
      {{"path", "*"}, {"mode", "status"}, {"status", 700}},
      {{"path", "*"}, {"mode", "slow"}, {"delay_ms", -1}},
      {{"path", "*"}, {"mode", "code"}},
      {{"path", "*"}, {"mode", "code"}, {"code", 5}, {"message", 7}},
  };
  for (const auto& fault : refused) EXPECT_EQ(setFault(fault), 400u) << fault.dump();
}

TEST(Controls, RequestLogKeepsWhatEachListenerReceived) {
  DemoBackend backend(2);
  ASSERT_TRUE(backend.ready());
  // dump(1) plus trailing spaces and a newline gives a body the log must keep byte for byte, not
  // as re-serialized JSON.
  const std::string body = initBody("设备-log", 0).dump(1) + "  \n";
  // An empty Authorization header is logged as "", whereas the template request, which sends none,
  // logs null.
  const Headers headers{
      {"Content-Type", "application/json"}, {"Accept-Language", "zh-CN"}, {"Authorization", ""}};
  // A request that met a fault was still received, and is logged.
  ASSERT_EQ(backend
                .control(http::verb::post, "/demo/faults",
                         R"({"path":"/app/init","mode":"close","times":1})")
                .status,
            200u);
  // The close fault with times 1 drops the first request unanswered; the second is answered, and
  // both are expected in the log.
  EXPECT_FALSE(backend.send(0, http::verb::post, "/app/init", body, headers).answered);
  EXPECT_TRUE(backend.send(0, http::verb::post, "/app/init", body, headers).answered);
  EXPECT_TRUE(backend.send(0, http::verb::get, "/templates/rule", {}, {}).answered);

  const auto readLog = [&](int listener) {
    return ordered_json::parse(
        backend.control(http::verb::get, "/demo/requests", {}, listener).body);
  };
  const ordered_json expectedInit{{"method", "POST"},
                                  {"path", "/app/init"},
                                  {"authorization", ""},
                                  {"accept_language", "zh-CN"},
                                  {"content_type", "application/json"},
                                  {"body", body}};
  const ordered_json expectedTemplate{{"method", "GET"},          {"path", "/templates/rule"},
                                      {"authorization", nullptr}, {"accept_language", nullptr},
                                      {"content_type", nullptr},  {"body", ""}};
  // The log holds only the three API requests, so the /demo calls around them, including these
  // reads, are not in it.
  EXPECT_EQ(readLog(0), ordered_json::array({expectedInit, expectedInit, expectedTemplate}));
  EXPECT_EQ(readLog(1), ordered_json::array()) << "each listener logs its own requests";

  // DELETE on listener 0 empties that listener's log, checked by the read that follows.
  ASSERT_EQ(backend.control(http::verb::delete_, "/demo/requests", {}, 0).status, 200u);
  EXPECT_EQ(readLog(0), ordered_json::array());
}

}  // namespace
}  // namespace orvan::demo::test
