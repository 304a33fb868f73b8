#include "runtime/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace orvan::engine {

namespace {

// Beyond this the engine holds more sessions than a desktop ever needs; past it a flood of
// connections is refused instead of exhausting the machine. A browser with many tabs and a
// download manager can hold thousands at once, so it stays well above that.
constexpr std::size_t kMostSessions = 32768;
// Descriptors never given to sessions: the host process's own files, the listeners, the
// controller's few connections, the event loop's own, and the pipes of tunnels that move
// bytes in the kernel (a tunnel that finds none copies instead). A quarter of a small limit;
// of a large one, no more than the host can use.
constexpr std::size_t kLeastReserve = 64;
constexpr std::size_t kMostReserve = 1024;

}  // namespace

std::size_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  rlim_t wanted = limit.rlim_max;
#ifdef __APPLE__
  // macOS refuses a soft limit above OPEN_MAX whatever the hard limit says.
  wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
  if (wanted != RLIM_INFINITY) wanted = std::min<rlim_t>(wanted, 1 << 20);
  if (wanted > limit.rlim_cur) {
    rlimit raised{wanted, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = wanted;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t sessionCapFor(std::size_t limit) {
  const std::size_t reserve = std::max(kLeastReserve, std::min(kMostReserve, limit / 4));
  if (limit <= reserve + 2) return 1;
  return std::min(kMostSessions, (limit - reserve) / 2);
}

}  // namespace orvan::engine
