#include "relay/buffer_pool.h"

namespace orvan::engine {

BufferPool::Buffer BufferPool::acquire() {
  std::unique_ptr<std::byte[]> data;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      data = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!data) data = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
  return Buffer(data.release(), Deleter{this});
}

void BufferPool::release(std::byte* raw) {
  std::unique_ptr<std::byte[]> data(raw);
  std::lock_guard lock(mutex_);
  if (free_.size() < keep_) free_.push_back(std::move(data));
}

}  // namespace orvan::engine
