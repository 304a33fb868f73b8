// Every connection costs descriptors: the client's, and the one of its upstream. A process
// may start with far fewer than a proxy needs (a macOS GUI process gets 256), so the engine
// raises its own limit as far as the system lets it, and sizes its session cap from what
// it got, keeping a share for the host process and the controller.
#pragma once

#include <cstddef>

namespace orvan::engine {

// Raises the soft open-file limit towards the hard one; returns the soft limit in force.
std::size_t raiseDescriptorLimit();

// How many proxy sessions may run at once under a descriptor limit of `limit`.
std::size_t sessionCapFor(std::size_t limit);

}  // namespace orvan::engine
