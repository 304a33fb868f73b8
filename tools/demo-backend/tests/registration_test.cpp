// Device registration, login, password change and tokens: which account a device ends up
// with and which tokens still open the API, across listeners and restarts.
#include "demo_backend.h"

#include <deploy_settings.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

namespace orvan::demo::test {
namespace {

// The signature key is taken from the deploy settings, so the tests use the same field name as the
// client.
const std::string kSign(deploy::signField);

ordered_json fetchInfoBody(const std::string& device) {
  ordered_json body;
  body["device_uuid"] = device;
  // The version fields are left empty; the tests read only the answer's code.
  body["rule_version"] = "";
  body["global_version"] = "";
  body["app_version"] = "";
  return body;
}

ordered_json loginBody(const std::string& device, const std::string& username,
                       const std::string& password) {
  ordered_json body;
  body["device_uuid"] = device;
  body["username"] = username;
  body["password"] = password;
  return body;
}

// Returns only the envelope's code: 0 when the token is accepted for this device on this listener,
// 1001 when it is not.
int fetchInfoCode(const DemoBackend& backend, const std::string& device, const std::string& token,
                  int listener = 0) {
  return backend.api("/app/sec/fetch_info", fetchInfoBody(device), token, listener)["code"];
}

TEST(Registration, SignatureAndBodyAreChecked) {
  DemoBackend backend;
  ASSERT_TRUE(backend.ready());
  // The backend's own platform; the "windows" case below relies on it being different.
  const std::string os(deploy::platform);
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> change;
    int code;
  };
  // Each case changes one thing in the body initBody builds: 2003 is any wrong signature, 2002 a
  // missing or mistyped field, 2004 an empty device id, 2005 a platform mismatch, 2006 an unknown
  // type, 2001 a body that is not an object.
  const std::vector<Case> cases{
      {"as the client sends it", [](ordered_json&) {}, 0},
      {"wrong signature", [](ordered_json& b) { b[kSign] = signatureOf("other", b["device_os"]); },
       2003},
      {"upper-case signature",
       [](ordered_json& b) {
         std::string sign = b[kSign];
         // The cast to unsigned char keeps toupper defined for bytes above 127; the result shows
         // signatures are compared case-sensitively.
         for (char& c : sign) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         b[kSign] = sign;
       },
       2003},
      {"signature without the salt",
       [](ordered_json& b) {
         // A plain MD5 of id and platform is refused, so only the salted form that signatureOf
         // produces passes.
         b[kSign] = md5Hex(b["device_uuid"].get<std::string>() + b["device_os"].get<std::string>());
       },
       2003},
      {"no signature", [](ordered_json& b) { b.erase(kSign); }, 2002},
      {"empty device id, signed",
       [&](ordered_json& b) {
         b["device_uuid"] = "";
         // The empty id is signed correctly, so only its emptiness can cause 2004.
         b[kSign] = signatureOf("", os);
       },
       2004},
      {"other platform, signed",
       [](ordered_json& b) {
         b["device_os"] = "windows";
         b[kSign] = signatureOf(b["device_uuid"], "windows");
       },
       2005},
      {"unknown type", [](ordered_json& b) { b["type"] = 3; }, 2006},
      {"type as text", [](ordered_json& b) { b["type"] = "0"; }, 2002},
      {"not an object",
       [](ordered_json& b) {
         b = ordered_json::array({1, 2});
       },
       2001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json body = initBody("device-signature", 0);
    c.change(body);
    const auto envelope = backend.api("/app/init", body);
    EXPECT_EQ(envelope["code"], c.code);
    if (c.code == 0) {
      EXPECT_FALSE(envelope["data"]["token"].get<std::string>().empty());
    } else {
      EXPECT_FALSE(envelope["message"].get<std::string>().empty());
      // A refused init carries a message and never a token.
      EXPECT_FALSE(envelope["data"].contains("token"));
    }
  }
}

TEST(Registration, MessagesFollowTheCallersLanguage) {
  DemoBackend backend;
  ASSERT_TRUE(backend.ready());
  struct Case {
    const char* acceptLanguage;
    const char* message;
  };
  // A zh tag first in the header selects Chinese; a list that starts with English stays English
  // even with zh weighted next, and an empty header falls back to English.
  const std::vector<Case> cases{
      {"zh-CN", "设备签名无效。"},
      {"zh", "设备签名无效。"},
      {"zh-Hans-CN,en;q=0.5", "设备签名无效。"},
      {"en-US", "The device signature is not valid."},
      {"en-US,zh;q=0.8", "The device signature is not valid."},
      {"", "The device signature is not valid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acceptLanguage);
    ordered_json body = initBody("device-language", 0);
    // A well-formed but wrong 32-digit signature makes every case fail with 2003, so only the
    // language varies.
    body[kSign] = "0123456789abcdef0123456789abcdef";
    const auto envelope = backend.api("/app/init", body, {}, 0, c.acceptLanguage);
    EXPECT_EQ(envelope["code"], 2003);
    EXPECT_EQ(envelope["message"], c.message);
  }
}

// Each step: what the device does, and which account it must be answered for. Every step
// issues a new token and ends the one before.
TEST(Registration, DeviceStaysBoundToTheAccountItLoggedInTo) {
  DemoBackend backend;
  ASSERT_TRUE(backend.ready());
  const std::string device = "device-binding";
  // Init0, Init1 and Init2 are cast to the registration types 0, 1 and 2, so their order matters;
  // LoginAlice is never cast.
  enum Action { Init0, Init1, Init2, LoginAlice };
  struct Step {
    const char* name;
    Action action;
    bool expectAlice;
  };
  // Types 0 and 1 keep the device on its own account until login; after login both answer alice;
  // type 2 returns it to its own account, and a later type 1 keeps it there.
  const std::vector<Step> steps{
      {"first start, no token", Init0, false},
      {"asked to register again", Init1, false},
      {"token lost", Init0, false},
      {"login", LoginAlice, true},
      {"asked to register again after login", Init1, true},
      {"token lost after login", Init0, true},
      {"back to its own account", Init2, false},
      {"asked to register again afterwards", Init1, false},
      {"back to its own account twice", Init2, false},
  };

  std::string ownAccount;
  std::string token;
  std::set<std::string> tokens;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The token from the step before, checked below to be ended.
    const std::string previous = token;
    const auto envelope =
        step.action == LoginAlice
            ? backend.api("/app/login", loginBody(device, "alice", "wonderland"), token)
            : backend.registerDevice(device, static_cast<int>(step.action));
    ASSERT_EQ(envelope["code"], 0) << envelope.dump();
    const std::string username = envelope["data"]["username"];
    token = envelope["data"]["token"];
    // The first step fixes the device's generated account, which every non-alice step must match.
    if (ownAccount.empty()) ownAccount = username;
    EXPECT_EQ(username, step.expectAlice ? "alice" : ownAccount);
    // insert returns false in second when the token was already in the set.
    EXPECT_TRUE(tokens.insert(token).second) << "tokens are never reused";
    EXPECT_EQ(fetchInfoCode(backend, device, token), 0);
    if (!previous.empty()) {
      EXPECT_EQ(fetchInfoCode(backend, device, previous), 1001);
    }
  }
  // Generated names are "u" plus 8 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(ownAccount, std::regex("u[0-9a-f]{8}"))) << ownAccount;

  // A second device gets a generated account of the same form but a different name.
  const auto other = backend.registerDevice("device-other", 0);
  EXPECT_NE(other["data"]["username"], ownAccount);
  EXPECT_TRUE(
      std::regex_match(other["data"]["username"].get<std::string>(), std::regex("u[0-9a-f]{8}")));
}

TEST(Registration, LoginNeedsTheDevicesTokenAndTheRightPassword) {
  DemoBackend backend;
  ASSERT_TRUE(backend.ready());
  const std::string device = "device-login";
  // This type 0 token is replaced by the next registration, giving the "replaced token" case; the
  // second type 1 registration yields current, the only live token.
  const std::string token = backend.registerDevice(device, 0)["data"]["token"];
  const std::string ownAccount = backend.registerDevice(device, 1)["data"]["username"];
  const std::string current = backend.registerDevice(device, 1)["data"]["token"];
  const std::string otherToken = backend.registerDevice("device-else", 0)["data"]["token"];
  struct Case {
    const char* name;
    std::string token;
    std::string username;
    std::string password;
    int code;
  };
  // Every token problem gives 1001 whatever the credentials; bad credentials give 2007, including
  // the device's own account, which has no password. The successful login stays last because it
  // issues a new token and ends current, which would turn any later case into 1001.
  const std::vector<Case> cases{
      {"no token", "", "alice", "wonderland", 1001},
      {"made-up token", "feedface", "alice", "wonderland", 1001},
      {"replaced token", token, "alice", "wonderland", 1001},
      {"another device's token", otherToken, "alice", "wonderland", 1001},
      {"wrong password", current, "alice", "Wonderland", 2007},
      {"unknown user", current, "bob", "wonderland", 2007},
      {"device account has no password", current, ownAccount, "", 2007},
      {"right password", current, "alice", "wonderland", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto envelope =
        backend.api("/app/login", loginBody(device, c.username, c.password), c.token, 0, "zh-CN");
    EXPECT_EQ(envelope["code"], c.code);
    if (c.code != 0) {
      EXPECT_FALSE(envelope["message"].get<std::string>().empty());
    }
  }
}

TEST(Registration, ModifyPasswordReplacesTokenAndPassword) {
  DemoBackend backend;
  ASSERT_TRUE(backend.ready());
  const std::string device = "device-password";
  std::string token = backend.registerDevice(device, 0)["data"]["token"];
  token =
      backend.api("/app/login", loginBody(device, "alice", "wonderland"), token)["data"]["token"];

  ordered_json empty{{"device_uuid", device}, {"password", ""}};
  // An empty password is refused with 2008, and the token stays valid, since the next call uses
  // it.
  EXPECT_EQ(backend.api("/app/sec/modify_password", empty, token)["code"], 2008);

  ordered_json change{{"device_uuid", device}, {"password", "looking-glass"}};
  const auto changed = backend.api("/app/sec/modify_password", change, token);
  ASSERT_EQ(changed["code"], 0);
  EXPECT_EQ(changed["data"]["username"], "alice");
  const std::string newToken = changed["data"]["token"];
  EXPECT_NE(newToken, token);
  EXPECT_EQ(fetchInfoCode(backend, device, token), 1001);
  EXPECT_EQ(fetchInfoCode(backend, device, newToken), 0);
  // Once replaced, the old token cannot change the password again.
  EXPECT_EQ(backend.api("/app/sec/modify_password", change, token)["code"], 1001);

  // The account, not the device, has the new password.
  const std::string elsewhere = "device-password-2";
  // A second device registers on its own, then logs into alice, showing the password belongs to
  // the account rather than the device.
  const std::string otherToken = backend.registerDevice(elsewhere, 0)["data"]["token"];
  EXPECT_EQ(
      backend.api("/app/login", loginBody(elsewhere, "alice", "wonderland"), otherToken)["code"],
      2007);
  EXPECT_EQ(
      backend.api("/app/login", loginBody(elsewhere, "alice", "looking-glass"), otherToken)["code"],
      0);
}

TEST(Registration, ExpireTokensEndsEverySessionOnEveryListener) {
  DemoBackend backend(2);
  ASSERT_TRUE(backend.ready());
  const std::vector<std::pair<std::string, int>> devices{{"device-x", 0}, {"device-y", 1}};
  std::vector<std::string> tokens;
  for (const auto& [device, listener] : devices) {
    tokens.push_back(backend.registerDevice(device, 0, listener)["data"]["token"]);
    // 1 - listener swaps 0 and 1, so each token is checked on the listener it was not issued on.
    EXPECT_EQ(fetchInfoCode(backend, device, tokens.back(), 1 - listener), 0)
        << "a token works on every listener";
  }
  EXPECT_EQ(backend.control(boost::beast::http::verb::post, "/demo/expire-tokens").status, 200u);
  for (std::size_t i = 0; i < devices.size(); ++i)
    for (int listener : {0, 1})
      EXPECT_EQ(fetchInfoCode(backend, devices[i].first, tokens[i], listener), 1001);
  // Registration still works afterwards; the token issued on listener 1 is accepted on listener 0.
  const std::string fresh = backend.registerDevice("device-x", 1)["data"]["token"];
  EXPECT_EQ(fetchInfoCode(backend, "device-x", fresh), 0);
}

TEST(Registration, AccountsBindingsAndTokensSurviveARestart) {
  TempDir dir;
  const auto data = dir.path() / "data";
  std::string token, ownAccount, caBefore, adminBefore;
  {
    DemoBackend backend(1, data);
    ASSERT_TRUE(backend.ready());
    const auto own = backend.registerDevice("device-mine", 0);
    ownAccount = own["data"]["username"];
    token = backend.registerDevice("device-restart", 0)["data"]["token"];
    token = backend.api("/app/login", loginBody("device-restart", "alice", "wonderland"),
                        token)["data"]["token"];
    ordered_json change{{"device_uuid", "device-restart"}, {"password", "after-restart"}};
    // After login and password change, token is the last one issued, and it must survive the
    // restart.
    token = backend.api("/app/sec/modify_password", change, token)["data"]["token"];
    caBefore = runToEnd({"cat", (data / "ca.pem").string()}).output;
    adminBefore = backend.adminToken();
    EXPECT_EQ(backend.stop(SIGTERM), 0);
  }
  DemoBackend backend(1, data);
  ASSERT_TRUE(backend.ready());
  // The CA, the admin token, the last token, both device bindings and the changed password must
  // all survive the restart.
  EXPECT_EQ(runToEnd({"cat", (data / "ca.pem").string()}).output, caBefore) << "same CA";
  EXPECT_EQ(backend.adminToken(), adminBefore);
  EXPECT_EQ(fetchInfoCode(backend, "device-restart", token), 0) << "the token still works";
  EXPECT_EQ(backend.registerDevice("device-restart", 1)["data"]["username"], "alice");
  EXPECT_EQ(backend.registerDevice("device-mine", 1)["data"]["username"], ownAccount);
  const std::string other = backend.registerDevice("device-new", 0)["data"]["token"];
  // Logging in with the password set before the restart proves the change was kept.
  EXPECT_EQ(
      backend.api("/app/login", loginBody("device-new", "alice", "after-restart"), other)["code"],
      0);
}

}  // namespace
}  // namespace orvan::demo::test
