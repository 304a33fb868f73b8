// The engine object behind the C interface: what it refuses to start, and that it never
// starts a second listener.
#include "runtime/engine.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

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

// A tunnel may stay open for hours; what it holds of the configuration it was routed by
// must be its own outbound, not the whole retired configuration (rules, country data).
TEST(EngineLifecycle, AnOpenTunnelLetsARetiredConfigurationGo) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor target(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const unsigned port = probe.local_endpoint().port();
  probe.close();
  Engine engine;
  ASSERT_TRUE(engine.applyConfigText(configOnPort(port), false).ok);
  ASSERT_TRUE(engine.startService());

  tcp::socket client(io);
  client.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  const std::string request =
      "CONNECT 127.0.0.1:" + std::to_string(target.local_endpoint().port()) + " HTTP/1.1\r\n\r\n";
  asio::write(client, asio::buffer(request));
  tcp::socket far = target.accept();
  std::string reply(39, '\0');
  asio::read(client, asio::buffer(reply));
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;

  std::weak_ptr<const ActiveConfig> retired = engine.active();
  ASSERT_TRUE(engine.applyConfigText("mode: direct\n" + configOnPort(port), false).ok);
  EXPECT_TRUE(retired.expired());

  // The tunnel itself lives on.
  asio::write(client, asio::buffer(std::string_view("ping")));
  std::string arrived(4, '\0');
  asio::read(far, asio::buffer(arrived));
  EXPECT_EQ(arrived, "ping");
}

TEST(EngineLifecycle, ConfigFileMustExistAndBeValid) {
  Engine engine;
  EXPECT_FALSE(engine.loadConfigFile("/nonexistent/orvan/config.yaml"));
  EXPECT_FALSE(engine.loadConfigFile("/"));
  EXPECT_EQ(engine.active(), nullptr);
}

}  // namespace
}  // namespace orvan::engine
