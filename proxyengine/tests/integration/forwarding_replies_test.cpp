// The HTTP forwarder's replies reach a client whatever it does after its requests: one
// that shuts down its sending side once they are out (a scripted client, `nc -N`) still
// gets every reply it asked for, and a request the proxy refuses is answered only after
// the replies before it, never inside them.
#include "engine_fixture.h"
#include "origin_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvan::test {
namespace {

std::string get(const OriginServer& origin, const std::string& path) {
  return "GET " + origin.url(path) + " HTTP/1.1\r\nHost: " + origin.hostPort() + "\r\n\r\n";
}

// Until `origin` has seen `count` requests (bounded at ~5 s).
bool reached(const OriginServer& origin, int count) {
  for (int attempt = 0; attempt < 250 && origin.requestCount() < count; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return origin.requestCount() >= count;
}

// Where each of `bodies` starts in `replies`, in order; npos for one that is missing or
// out of order.
std::vector<std::size_t> placesInOrder(const std::string& replies,
                                       const std::vector<std::string>& bodies) {
  std::vector<std::size_t> places;
  std::size_t from = 0;
  for (const auto& body : bodies) {
    const std::size_t at = from == std::string::npos ? from : replies.find(body, from);
    places.push_back(at);
    from = at == std::string::npos ? at : at + body.size();
  }
  return places;
}

TEST(ForwardingRepliesTest, AClientThatEndsItsSendingSideStillGetsEveryReply) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer origin("origin");
  struct Case {
    const char* what;
    std::string requests;
    std::vector<std::string> bodies;
  } cases[] = {
      {"one request", get(origin, "/hold"), {"held"}},
      {"two pipelined requests",
       get(origin, "/hold") + get(origin, "/"),
       {"held", "hello from origin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    origin.rearm();
    const int before = origin.requestCount();
    auto exchange = std::async(std::launch::async, [&] {
      return halfClosedExchange(fixture.proxyHostPort(), c.requests, 8000);
    });
    ASSERT_TRUE(reached(origin, before + 1));
    // Time for the client's end to reach the engine while the reply is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    origin.release();
    const std::string replies = exchange.get();
    for (std::size_t place : placesInOrder(replies, c.bodies))
      EXPECT_NE(place, std::string::npos) << replies;
  }
}

// A pipelined request the proxy must refuse (not HTTP, a head over the limit, a second
// CONNECT, a target that is no absolute URI) gets its 400 after the reply before it has
// gone out whole, never inside it.
TEST(ForwardingRepliesTest, ARefusedPipelinedRequestIsAnsweredAfterTheReplyBeforeIt) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  OriginServer origin("origin");
  const std::string held = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld";
  struct Case {
    const char* what;
    std::string refused;
  } cases[] = {
      {"not HTTP", "\x16\x03\x01 not http at all\r\n\r\n"},
      {"head over the limit",
       "GET " + origin.url("/") + " HTTP/1.1\r\nX-Long: " + std::string(70 * 1024, 'a')},
      {"second CONNECT", "CONNECT " + origin.hostPort() + " HTTP/1.1\r\n\r\n"},
      {"origin-form target", "GET / HTTP/1.1\r\nHost: " + origin.hostPort() + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    origin.rearm();
    const int before = origin.requestCount();
    auto exchange = std::async(std::launch::async, [&] {
      return rawExchange(fixture.proxyHostPort(), get(origin, "/hold") + c.refused, 8000);
    });
    ASSERT_TRUE(reached(origin, before + 1));
    // Time for the refused request to be read while the reply before it is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    origin.release();
    const std::string replies = exchange.get();
    EXPECT_TRUE(replies.starts_with(held)) << replies.substr(0, 200);
    EXPECT_TRUE(replies.substr(std::min(held.size(), replies.size())).starts_with("HTTP/1.1 400"))
        << replies.substr(0, 200);
  }
}

}  // namespace
}  // namespace orvan::test
