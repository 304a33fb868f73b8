// A cap on connections served at once. A connection above it is refused at once, not
// queued: a queue would hold descriptors too, and the client learns sooner that it should
// try again.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace orvan::engine {

class SessionSlots {
 public:
  // Held by a connection while it is served; frees its place when destroyed.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<std::atomic<std::size_t>> inUse) : inUse_(std::move(inUse)) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (inUse_) inUse_->fetch_sub(1, std::memory_order_relaxed);
    }

   private:
    std::shared_ptr<std::atomic<std::size_t>> inUse_;
  };

  // Copies share one count: an accept loop holds its own copy, and connections may outlive
  // the listener that accepted them.
  explicit SessionSlots(std::size_t capacity) : capacity_(capacity) {}

  // A place, or none when all are taken.
  std::optional<Slot> take() {
    std::size_t current = inUse_->load(std::memory_order_relaxed);
    do {
      if (current >= capacity_) return std::nullopt;
    } while (!inUse_->compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
    return Slot(inUse_);
  }

 private:
  std::size_t capacity_;
  std::shared_ptr<std::atomic<std::size_t>> inUse_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace orvan::engine
