#include "relay/session_registry.h"

#include <vector>

namespace orvan::engine {

SessionRegistry::Registration SessionRegistry::add(std::function<void()> closer) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextId_++;
  closers_.emplace(id, std::move(closer));
  return Registration(*this, id);
}

std::uint64_t SessionRegistry::closeAll() {
  // Closers run outside the lock: a session that ends removes itself, which takes it.
  std::vector<std::function<void()>> closers;
  std::uint64_t highest = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, closer] : closers_) {
      closers.push_back(closer);
      highest = id;
    }
  }
  for (const auto& closer : closers) closer();
  return highest;
}

bool SessionRegistry::anyAtOrBelow(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return !closers_.empty() && closers_.begin()->first <= id;
}

void SessionRegistry::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  closers_.erase(id);
}

}  // namespace orvan::engine
