// Which of the engine's I/O threads the caller runs on. Each I/O thread runs one
// io_context and the sessions pinned to it, so what a session touches per chunk (its
// buffers, the byte counters) can be kept per thread and taken without a lock or a shared
// cache line. The I/O threads are numbered 1..ioThreadCount(); every other thread (the
// host's, the configuration worker, a name lookup, a test's) is 0.
#pragma once

#include <cstddef>

namespace orvan::engine {

// How many I/O threads an engine runs: one per core, at least two.
std::size_t ioThreadCount();

// This thread's number: 0 unless it marked itself as an I/O thread.
std::size_t currentIoThread();

// Marks the calling thread as I/O thread `index` (1..ioThreadCount()) for as long as it runs.
void enterIoThread(std::size_t index);

}  // namespace orvan::engine
