// DELETE /connections/{id} ends the session behind the connection whatever it is doing,
// here a dial whose upstream takes the connection and never answers its handshake: the
// dial stops at once (its socket closes), and the connection is gone from the listing
// when the call answers.
#include "engine_fixture.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <poll.h>

#include <array>
#include <future>
#include <string>

namespace orvan::test {
namespace {

// True when the peer of `socket` ends or resets it within `ms` (bytes before are dropped).
bool endsWithin(boost::asio::ip::tcp::socket& socket, int ms) {
  std::array<char, 4096> sink{};
  for (;;) {
    pollfd readable{socket.native_handle(), POLLIN, 0};
    if (::poll(&readable, 1, ms) != 1) return false;
    boost::system::error_code ec;
    socket.read_some(boost::asio::buffer(sink), ec);
    if (ec) return true;
  }
}

TEST(ConnectionCloseTest, DeletingAConnectionStillDialingEndsTheDial) {
  namespace asio = boost::asio;
  auto& fixture = EngineFixture::get();
  asio::io_context io;
  // Takes the engine's connection and never says a word.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::string config =
      fixture.configText("proxies:\n  - {name: up, type: http, server: 127.0.0.1, port: " +
                         std::to_string(silent.local_endpoint().port()) +
                         "}\nrules:\n  - DOMAIN,stalled.test,up\n  - MATCH,DIRECT\n");
  // Left to itself, the dial would wait this long for the upstream's answer.
  config.replace(config.find("handshake: 1000"), 15, "handshake: 30000");
  ASSERT_EQ(fixture.apply(config).status, 204);
  const auto faultsBefore = fixture.getJson("/traffic")["faults"];

  auto stalled = std::async(std::launch::async, [&] {
    return rawExchange(fixture.proxyHostPort(), "CONNECT stalled.test:80 HTTP/1.1\r\n\r\n", 15000);
  });
  const auto connection = fixture.waitForConnection("stalled.test", 80);
  ASSERT_FALSE(connection.is_null());
  asio::ip::tcp::socket upstream = silent.accept();

  const std::string id = connection["id"].get<std::string>();
  EXPECT_EQ(httpRequest(fixture.controller(), "DELETE", "/connections/" + id).status, 204);
  const nlohmann::json listing = fixture.getJson("/connections");
  for (const auto& listed : listing["connections"])
    EXPECT_NE(listed["id"], connection["id"]) << "still listed after DELETE";
  // The dial's socket is closed (the upstream reads its end after the CONNECT request)
  // long before the handshake time would have run out.
  EXPECT_TRUE(endsWithin(upstream, 5000)) << "the dial ran on after DELETE";
  EXPECT_FALSE(stalled.get().starts_with("HTTP/1.1 200"));
  // A session closed on purpose is no fault.
  EXPECT_EQ(fixture.getJson("/traffic")["faults"], faultsBefore);
}

}  // namespace
}  // namespace orvan::test
