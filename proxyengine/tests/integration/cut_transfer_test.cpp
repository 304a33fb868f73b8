// Downloads that stop short must reach the client as failed, not as complete: an origin
// that resets its connection half-way through a body the end of the connection delimits
// (HTTP/1.0 style, or any raw protocol) fails the fetch in every inbound form.
#include "cut_link.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

namespace orvan::test {
namespace {

constexpr Inbound kInbounds[] = {Inbound::HttpForward, Inbound::HttpConnect, Inbound::Socks5};

TEST(CutTransferTest, AnOriginResetHalfWayFailsTheDownloadInEveryForm) {
  auto& fixture = EngineFixture::get();
  ASSERT_EQ(fixture.apply(fixture.configText("rules:\n  - MATCH,DIRECT\n")).status, 204);
  HalfReplyOrigin origin(HalfReplyOrigin::Then::Reset);
  for (Inbound inbound : kInbounds) {
    SCOPED_TRACE(inboundName(inbound));
    int status = 0;
    const std::string body = curlThrough(inbound, fixture.proxyPort(), origin.url(), "", &status);
    EXPECT_NE(status, 0) << "a cut download passed as complete (" << body.size() << " bytes)";
    EXPECT_NE(status, 28) << "curl's own time limit: the engine left it hanging";
    EXPECT_LE(body.size(), HalfReplyOrigin::kPart);
  }
  EXPECT_EQ(origin.requestCount(), 3);
}

}  // namespace
}  // namespace orvan::test
