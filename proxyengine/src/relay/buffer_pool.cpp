#include "relay/buffer_pool.h"

namespace orvan::engine {

BufferPool::~BufferPool() {
  for (std::byte* data : free_) delete[] data;
}

BufferPool::Buffer BufferPool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      std::byte* data = free_.back();
      free_.pop_back();
      return Buffer(data, Deleter{this});
    }
  }
  return Buffer(new std::byte[kBufferSize], Deleter{this});
}

void BufferPool::release(std::byte* data) {
  {
    std::lock_guard lock(mutex_);
    if (free_.size() < keep_) {
      free_.push_back(data);
      return;
    }
  }
  delete[] data;
}

}  // namespace orvan::engine
