// Failures that escaped the code meant to handle them: an exception out of a session or a
// controller call. Each one ends only its own connection, and is counted, so the
// controller can show that they happen instead of their passing unseen.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

namespace orvan::engine {

class FaultCount {
 public:
  void add() { count_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t total() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// The completion for a coroutine spawned to run on its own: one that ends by an exception
// is counted. Used instead of `detached`, which drops the exception without a trace.
inline auto countFaults(FaultCount& faults) {
  return [&faults](const std::exception_ptr& failure) {
    if (failure) faults.add();
  };
}

}  // namespace orvan::engine
