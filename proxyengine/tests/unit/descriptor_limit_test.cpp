// How many proxy sessions a descriptor limit allows: two descriptors each, a reserve kept
// for the host, and a cap that refuses a flood.
#include "runtime/descriptor_limit.h"

#include <gtest/gtest.h>

namespace orvan::engine {
namespace {

TEST(SessionCap, LeavesTheHostItsReserveAndTwoDescriptorsPerSession) {
  struct Case {
    std::size_t limit;
    std::size_t sessions;
  } cases[] = {
      {1, 1},            // nothing to share: one session still works
      {128, 32},         // the least reserve, 64
      {1024, 384},       // a quarter kept back
      {20000, 9488},     // a large limit keeps back no more than the host can use
      {1 << 20, 32768},  // the cap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionCapFor(c.limit), c.sessions) << "limit " << c.limit;
  }
}

}  // namespace
}  // namespace orvan::engine
