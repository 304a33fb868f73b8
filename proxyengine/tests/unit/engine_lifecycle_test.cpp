// The engine object behind the C interface: what it refuses to start, and that it never
// starts a second listener.
#include "runtime/engine.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orvan::engine {
namespace {

std::string configOnPort(unsigned port, const std::string& listen = "127.0.0.1") {
  return "inbound:\n  listen: " + listen + "\n  mixed-port: " + std::to_string(port) +
         "\nrules:\n  - MATCH,DIRECT\n";
}

TEST(EngineLifecycle, ControllerOnlyOnLoopbackAndOnlyOnce) {
  for (const char* refused : {"0.0.0.0:0", "192.0.2.1:0", "127.0.0.1:99999",
                              "127.0.0.1:", "localhost:0", "", "127.0.0.1:12ab"}) {
    Engine engine;
    EXPECT_EQ(engine.startController(refused), "") << refused;
  }
  Engine engine;
  const std::string first = engine.startController("127.0.0.1:0");
  ASSERT_TRUE(first.starts_with("127.0.0.1:")) << first;
  EXPECT_EQ(engine.startController("127.0.0.1:0"), first);
  Engine v6;
  EXPECT_TRUE(v6.startController("[::1]:0").starts_with("[::1]:"));
}

TEST(EngineLifecycle, ServiceNeedsAConfigurationAndAFreeLoopbackPort) {
  Engine withoutConfig;
  EXPECT_FALSE(withoutConfig.startService());

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor squatter(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  Engine busy;
  ASSERT_TRUE(busy.applyConfigText(configOnPort(squatter.local_endpoint().port()), false).ok);
  EXPECT_FALSE(busy.startService());

  Engine exposed;
  auto result = exposed.applyConfigText(configOnPort(7890, "0.0.0.0"), false);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("loopback"), std::string::npos) << result.message;

  Engine good;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const unsigned port = probe.local_endpoint().port();
  probe.close();
  ASSERT_TRUE(good.applyConfigText(configOnPort(port), false).ok);
  EXPECT_TRUE(good.startService());
  EXPECT_TRUE(good.startService());  // the running listener, not a second one
}

TEST(EngineLifecycle, ConfigFileMustExistAndBeValid) {
  Engine engine;
  EXPECT_FALSE(engine.loadConfigFile("/nonexistent/orvan/config.yaml"));
  EXPECT_FALSE(engine.loadConfigFile("/"));
  EXPECT_EQ(engine.active(), nullptr);
}

}  // namespace
}  // namespace orvan::engine
