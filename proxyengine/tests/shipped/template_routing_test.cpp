// The shipped rule template filled as the client fills it, with real trojan and
// shadowsocks servers and the sites on a far side whose names resolve only there: each
// fetch takes the route the rules give it, in all three inbound forms.
#include "engine_library.h"
#include "far_side.h"
#include "http_client.h"
#include "origin_server.h"
#include "template_filling.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace orvan::test {
namespace {

// Build-time directory that serves both as the engine's home directory and as the location of
// config.dat.
const std::string kAssets = ORVAN_ASSETS_DIR;
// Ports on the far side's address: the site server, the fallback the trojan server hands
// non-trojan traffic to, and the two proxy servers whose ports go into the filled template.
constexpr unsigned short kSitePort = 8080;
constexpr unsigned short kFallbackPort = 8081;
constexpr unsigned short kTrojanPort = 8443;
constexpr unsigned short kShadowsocksPort = 8388;
// One name serves as the certificate's subject and subjectAltName, as the name the far side
// resolves, and as the SNI written into the template.
const std::string kTrojanName = "trojan.orvan.test";

enum class Form { Forward, Connect, Socks5 };
std::string fetch(Form form, const std::string& url) {
  const char* flags = form == Form::Forward   ? "--proxy http://127.0.0.1:7890"
                      : form == Form::Connect ? "--proxytunnel --proxy http://127.0.0.1:7890"
                                              : "--proxy socks5h://127.0.0.1:7890";
  // The URL is wrapped in single quotes so the shell passes it to curl unchanged; --max-time 20
  // caps a stuck fetch.
  return run(std::string("curl -sS --max-time 20 ") + flags + " '" + url + "'");
}

// Polls the controller's /connections up to 200 times, 20 ms apart, for an entry whose host equals
// `host`. It returns that entry, or JSON null if none appeared in that time; the caller asserts it
// is not null.
nlohmann::json waitForConnection(const std::string& controller, const std::string& host) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto listing =
        nlohmann::json::parse(httpRequest(controller, "GET", "/connections").body, nullptr, false);
    for (const auto& connection : listing["connections"])
      if (connection["host"] == host) return connection;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

TEST(TemplateRouting, SitesTakeTheRoutesTheRuleTemplateGives) {
  // The far side is given the three names it must resolve; the first two are the site hosts
  // fetched below.
  FarSide far({"site.orvan.test", "api.openai.com", kTrojanName});
  if (!far.available()) GTEST_SKIP() << "needs root for a network namespace";
  // Scratch directory for the certificates, the site script, the fallback page and trojan.json.
  const std::string dir = far.directory();

  // A CA and a certificate for the trojan server, trusted by the engine as the system
  // store would be.
  ASSERT_EQ(std::system(("cd " + dir +
                         " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                         " -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Orvan Test CA'"
                         " 2>/dev/null && openssl req -newkey ec -pkeyopt"
                         " ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
                         " -subj '/CN=" +
                         kTrojanName +
                         "' 2>/dev/null && printf"
                         " 'subjectAltName=DNS:" +
                         kTrojanName +
                         "' > san.ext && openssl x509"
                         " -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                         " -extfile san.ext -out server.pem 2>/dev/null")
                            .c_str()),
            0);
  ::setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);

  // The sites (one server answers for every far name), the trojan server's fallback
  // (which must never see a request), the trojan and shadowsocks servers.
  // The site names itself by the Host it was asked for, and answers after a pause so that
  // each connection stays in the engine's table long enough to be seen there.
  std::ofstream(dir + "/site.py") << R"(import http.server, sys, time
class Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ("site " + self.headers.get("Host", "")).encode()
        time.sleep(0.8)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        sys.stderr.write(self.requestline + "\n")
http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Site).serve_forever()
)";
  std::filesystem::create_directories(dir + "/fallback");
  std::ofstream(dir + "/fallback/page") << "fallback";
  far.start("site",
            "exec python3 " + dir + "/site.py " + far.address() + " " + std::to_string(kSitePort));
  far.start("fallback", "exec python3 -m http.server --bind " + far.address() + " " +
                            std::to_string(kFallbackPort) + " --directory " + dir + "/fallback");
  // The trojan server listens on the far address at kTrojanPort, sends non-trojan traffic to the
  // fallback, and uses the certificate made above, which the engine trusts through SSL_CERT_FILE.
  std::ofstream(dir + "/trojan.json")
      << nlohmann::json{{"run_type", "server"},
                        {"local_addr", far.address()},
                        {"local_port", kTrojanPort},
                        {"remote_addr", far.address()},
                        {"remote_port", kFallbackPort},
                        {"password", {"trojan secret"}},
                        {"log_level", 1},
                        {"ssl", {{"cert", dir + "/server.pem"}, {"key", dir + "/server.key"}}}}
             .dump();
  far.start("trojan", "exec trojan -c " + dir + "/trojan.json");
  // The shadowsocks server runs with -v; the checks after the loop read target host names from its
  // log.
  far.start("shadowsocks", "exec ss-server -v -s " + far.address() + " -p " +
                               std::to_string(kShadowsocksPort) +
                               " -k \"ss secret\" -m chacha20-ietf-poly1305");
  // Every server must be listening before the engine is configured; on failure the message shows
  // the port and the trojan log.
  for (unsigned short port : {kSitePort, kFallbackPort, kTrojanPort, kShadowsocksPort})
    ASSERT_TRUE(far.waitForPort(port)) << port << "\n" << far.log("trojan");

  // SetHomeDir and SetConfig report success as 1. StartRust is given port 0 and returns the
  // controller address used by every httpRequest below.
  auto& engine = EngineLibrary::get();
  ASSERT_EQ(engine.SetHomeDir(kAssets.c_str()), 1);
  ASSERT_EQ(engine.SetConfig((kAssets + "/config.dat").c_str()), 1);
  const std::string controller = engine.StartRust("127.0.0.1:0");
  ASSERT_EQ(engine.StartService(), 1);

  // The pairs are replaced in this order, each one everywhere it occurs. Text values are escaped
  // for double-quoted strings and ports go in as decimal text; both server addresses become the
  // same far address.
  const std::string filled = fillTemplate(
      readTemplate("rule.yaml"), {{"11.11.11.11", escapedForQuotes(far.address())},
                                  {"11111", std::to_string(kTrojanPort)},
                                  {"nmfxv_ovaqifon", escapedForQuotes("trojan secret")},
                                  {"placeholder-sni.orvan.test", escapedForQuotes(kTrojanName)},
                                  {"22.22.22.22", escapedForQuotes(far.address())},
                                  {"22222", std::to_string(kShadowsocksPort)},
                                  {"qpqqd_hsl_vmuhcfpe", escapedForQuotes("ss secret")}});
  // Loads the filled template through the controller; 204 is the only accepted answer.
  ASSERT_EQ(httpRequest(controller, "PUT", "/configs?force=false",
                        nlohmann::json{{"payload", filled}}.dump())
                .status,
            204);
  // Selects velto_node in PROXY and the node of the second group, so each connection's chain can
  // be compared with a fixed list.
  ASSERT_EQ(httpRequest(controller, "PUT", "/proxies/PROXY", R"({"name":"velto_node"})").status,
            204);
  ASSERT_EQ(
      httpRequest(controller, "PUT", "/proxies/chatgpt_group", R"({"name":"chatgpt_node"})").status,
      204);

  // A loopback origin answering "hello from local", fetched once in each form.
  OriginServer local("local");
  // `host` is the name as it appears in the connections listing; `chain` is the expected route
  // from the outer group down to the node.
  struct Route {
    std::string host;
    std::string url;
    nlohmann::json chain;
  };
  // ":8080", appended to each URL and to the expected body, because the site puts the Host header,
  // port included, in its answer.
  const std::string port = ":" + std::to_string(kSitePort);
  const Route routes[] = {
      {"site.orvan.test", "http://site.orvan.test" + port + "/page", {"PROXY", "velto_node"}},
      {"api.openai.com",
       "http://api.openai.com" + port + "/page",
       {"chatgpt_group", "chatgpt_node"}},
  };
  // For each form and route the fetch runs on its own thread. The site's 0.8 s pause keeps the
  // connection in the engine's table while waitForConnection looks for it.
  for (Form form : {Form::Forward, Form::Connect, Form::Socks5}) {
    for (const auto& route : routes) {
      auto body = std::async(std::launch::async, [&] { return fetch(form, route.url); });
      auto connection = waitForConnection(controller, route.host);
      EXPECT_EQ(body.get(), "site " + route.host + port) << route.url;
      ASSERT_FALSE(connection.is_null()) << route.url;
      // The chain is compared as a JSON array, in order.
      EXPECT_EQ(connection["chain"], route.chain) << route.url;
    }
    EXPECT_EQ(fetch(form, local.url("/")), "hello from local");
  }
  // Only the second route's host may reach the shadowsocks server, which shows the first route
  // went through trojan.
  EXPECT_NE(far.log("shadowsocks").find("api.openai.com"), std::string::npos)
      << far.log("shadowsocks");
  EXPECT_EQ(far.log("shadowsocks").find("site.orvan.test"), std::string::npos);
  EXPECT_EQ(far.log("fallback").find("GET"), std::string::npos) << far.log("fallback");
  // Three is one local fetch for each of the three forms.
  EXPECT_EQ(local.requestCount(), 3);
}

}  // namespace
}  // namespace orvan::test
