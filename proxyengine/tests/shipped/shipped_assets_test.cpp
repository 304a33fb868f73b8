// The engine with exactly what ships beside the client: the base configuration on the
// fixed port 7890 and the country database, both through the C interface only.
#include "engine_library.h"
#include "http_client.h"
#include "origin_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvan::test {
namespace {

// The shipped config.dat and Country.mmdb are read from this directory.
const std::string kAssets = ORVAN_ASSETS_DIR;

TEST(ShippedAssets, BaseConfigurationServesEverythingDirectOnPort7890) {
  auto& engine = EngineLibrary::get();
  // Home directory and configuration come before StartRust, and StartService comes last.
  ASSERT_EQ(engine.SetHomeDir(kAssets.c_str()), 1);
  ASSERT_EQ(engine.SetConfig((kAssets + "/config.dat").c_str()), 1);
  // Port 0 lets the system pick the controller's port; the returned address serves /configs below.
  const std::string controller = engine.StartRust("127.0.0.1:0");
  ASSERT_FALSE(controller.empty());
  ASSERT_EQ(engine.StartService(), 1);

  OriginServer origin("origin");
  // Both schemes use the same port, which must take HTTP and SOCKS5 alike.
  for (const char* proxy : {"http://127.0.0.1:7890", "socks5h://127.0.0.1:7890"}) {
    EXPECT_EQ(run("curl -sS --max-time 10 --proxy " + std::string(proxy) + " " + origin.url("/")),
              "hello from origin")
        << proxy;
  }
  auto configs = httpRequest(controller, "GET", "/configs");
  EXPECT_NE(configs.body.find("\"mixed-port\":7890"), std::string::npos) << configs.body;
  EXPECT_NE(configs.body.find("\"listen\":\"127.0.0.1\""), std::string::npos) << configs.body;
}

TEST(ShippedAssets, CountryDatabaseVerifiesAndOthersDoNot) {
  auto& engine = EngineLibrary::get();
  EXPECT_EQ(engine.VerifyMMDB((kAssets + "/Country.mmdb").c_str()), 1);
  // A non-database file, an absent path, a directory and an empty path must all fail.
  for (const std::string& path :
       {kAssets + "/config.dat", kAssets + "/missing.mmdb", std::string("/"), std::string()}) {
    EXPECT_NE(engine.VerifyMMDB(path.c_str()), 1) << path;
  }
}

}  // namespace
}  // namespace orvan::test
