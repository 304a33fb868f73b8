#include "runtime/descriptor_limit.h"

#include "controller/controller.h"
#include "relay/splice_pump.h"
#include "runtime/name_resolver.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <string_view>

namespace orvan::engine {

namespace {

// Beyond this the engine holds more sessions than a desktop ever needs; past it a flood of
// connections is refused instead of exhausting the machine. A browser with many tabs and a
// download manager can hold thousands at once, so it stays well above that.
constexpr std::size_t kMostSessions = 32768;
// The host process's own files, never given to sessions: a quarter of a small limit; of
// a large one, no more than a host can use.
constexpr std::size_t kLeastHostShare = 64;
constexpr std::size_t kMostHostShare = 1024;
// What each I/O thread holds whatever its sessions do: its reactor (epoll, its wake-up
// event, its timer) and the warm pipes kept between tunnels.
constexpr std::size_t kPerIoThread = 3 + (kSpliceAvailable ? 2 * kWarmPipesPerThread : 0);
// What the engine holds once besides: the proxy listener and the one that replaces it
// when a configuration moves the port; the controller's thread (its reactor, listener
// and calls); a socket for each name lookup under way, and for as many again that were
// given up and still run; the configuration file, the country database and the trust
// store being read.
constexpr std::size_t kEngineOnce =
    2 + (3 + 1 + Controller::kMostCalls) + 2 * NameResolver::kSlots + 4;

std::size_t asSize(rlim_t value) {
  return value == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(value);
}

}  // namespace

std::size_t currentDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  return asSize(limit.rlim_cur);
}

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
  return asSize(limit.rlim_cur);
}

std::size_t settleDescriptorLimit(const char* keepVariable) {
  if (keepVariable && std::string_view(keepVariable) == "1") return currentDescriptorLimit();
  return raiseDescriptorLimit();
}

std::size_t sessionCapFor(std::size_t limit, std::size_t ioThreads) {
  const std::size_t hostShare = std::max(kLeastHostShare, std::min(kMostHostShare, limit / 4));
  const std::size_t reserve = hostShare + kEngineOnce + ioThreads * kPerIoThread;
  if (limit < reserve + kDescriptorsPerTunnel) return 1;
  return std::min(kMostSessions, (limit - reserve) / kDescriptorsPerTunnel);
}

}  // namespace orvan::engine
