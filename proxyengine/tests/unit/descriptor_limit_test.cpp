// How many proxy sessions a descriptor limit allows: each may hold its worst case at once
// (two sockets and, while both directions move in the kernel, a pipe of two descriptors
// for each), beside a share kept for the host, what the engine holds apart from its
// sessions, and a cap that refuses a flood.
#include "runtime/descriptor_limit.h"

#include "relay/splice_pump.h"

#include <gtest/gtest.h>

namespace orvan::engine {
namespace {

TEST(SessionCap, LeavesRoomForEverySessionsWorstCaseBesideHostAndEngine) {
  if constexpr (!kSpliceAvailable) GTEST_SKIP() << "figures for an engine that splices";
  struct Case {
    std::size_t limit;
    std::size_t ioThreads;
    std::size_t sessions;
  } cases[] = {
      {1, 2, 1},            // nothing to share: one session still works
      {128, 2, 1},          // 64 for the host, 56 for the engine: room for one
      {256, 2, 22},         // (256 - 64 - 56) / 6
      {1024, 2, 118},       // a quarter kept back for the host
      {1024, 16, 93},       // every I/O thread keeps its reactor and warm pipes
      {20000, 2, 3153},     // a large limit keeps back no more than the host can use
      {1 << 20, 2, 32768},  // the cap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionCapFor(c.limit, c.ioThreads), c.sessions)
        << "limit " << c.limit << ", " << c.ioThreads << " I/O threads";
  }
}

}  // namespace
}  // namespace orvan::engine
