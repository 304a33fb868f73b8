#include "relay/io_thread_index.h"

#include <algorithm>
#include <thread>

namespace orvan::engine {

namespace {
thread_local std::size_t ioThread = 0;
}

std::size_t ioThreadCount() {
  static const std::size_t count = std::max(2u, std::thread::hardware_concurrency());
  return count;
}

std::size_t currentIoThread() { return ioThread; }

void enterIoThread(std::size_t index) { ioThread = index; }

}  // namespace orvan::engine
