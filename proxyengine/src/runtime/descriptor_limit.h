// Every connection costs descriptors: the client's, the one of its upstream, and while a
// tunnel moves bytes in the kernel, a pipe for each direction. A process may start with
// far fewer than a proxy needs (a macOS GUI process gets 256), so the engine raises its
// own limit as far as the system lets it, unless the host asks it not to, and sizes its
// session cap from the limit in force: every session may hold its worst case at once and
// the engine still never runs out of descriptors, keeping a share for the host process
// and for what the engine holds besides its sessions.
#pragma once

#include <cstddef>

namespace orvan::engine {

// Set to "1" in the host's environment, the engine leaves the open-file limit as it
// finds it. For hosts that still call select(), which breaks on any descriptor at or
// above FD_SETSIZE (1024), or that manage the limit themselves.
inline constexpr const char* kKeepDescriptorLimitVariable = "ORVAN_ENGINE_KEEP_NOFILE_LIMIT";

// Raises the soft open-file limit towards the hard one; returns the soft limit in force.
std::size_t raiseDescriptorLimit();

// The soft open-file limit as it is.
std::size_t currentDescriptorLimit();

// The limit the engine runs under: raised, unless `keepVariable` (the value of
// kKeepDescriptorLimitVariable, null when unset) is "1".
std::size_t settleDescriptorLimit(const char* keepVariable);

// How many proxy sessions may run at once under a descriptor limit of `limit`, for an
// engine with `ioThreads` I/O threads.
std::size_t sessionCapFor(std::size_t limit, std::size_t ioThreads);

}  // namespace orvan::engine
