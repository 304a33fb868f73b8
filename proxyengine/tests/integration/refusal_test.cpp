// A refusal on the proxy port reaches a client that is still sending: closing with its
// bytes unread (a request body) would make the kernel reset the connection, and the
// client could lose the answer before it read it.
#include "engine_fixture.h"
#include "origin_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace orvan::test {
namespace {

TEST(RefusalTest, ARefusalReachesAClientThatIsStillSendingItsBody) {
  auto& fixture = EngineFixture::get();
  OriginServer blocked("blocked");
  ASSERT_EQ(fixture
                .apply(fixture.configText("rules:\n  - DST-PORT," + std::to_string(blocked.port()) +
                                          ",REJECT\n  - MATCH,DIRECT\n"))
                .status,
            204);
  const std::string body = ::testing::TempDir() + "refused-body";
  run("head -c 16000000 /dev/zero > '" + body + "'");
  struct Case {
    const char* what;
    std::string url;
    const char* status;
  } cases[] = {
      {"a rule refuses", blocked.url("/"), "403"},
      {"the destination refuses", "http://127.0.0.1:" + std::to_string(freePort()) + "/", "502"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A reset loses the answer only now and then: a few tries show it.
    for (int attempt = 0; attempt < 6; ++attempt) {
      const std::string status =
          curlThrough(Inbound::HttpForward, fixture.proxyPort(), c.url,
                      "-o /dev/null -w '%{http_code}' -H 'Expect:' --data-binary @'" + body + "'");
      EXPECT_EQ(status, c.status) << "attempt " << attempt;
    }
  }
  EXPECT_EQ(blocked.requestCount(), 0);
  std::remove(body.c_str());
}

}  // namespace
}  // namespace orvan::test
