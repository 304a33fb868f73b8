#include "relay/buffer_pool.h"

#include "relay/io_thread_index.h"

namespace orvan::engine {

BufferPool::BufferPool(std::size_t keepPerThread)
    : keep_(keepPerThread), caches_(ioThreadCount()) {}

BufferPool::ThreadCache* BufferPool::cacheHere() {
  const std::size_t thread = currentIoThread();
  if (thread == 0 || thread > caches_.size()) return nullptr;
  return &caches_[thread - 1];
}

BufferPool::Buffer BufferPool::acquire() {
  std::unique_ptr<std::byte[]> data;
  if (auto* cache = cacheHere(); cache && !cache->free.empty()) {
    data = std::move(cache->free.back());
    cache->free.pop_back();
  }
  if (!data) data = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
  return Buffer(data.release(), Deleter{this});
}

// Returned to the cache of the thread that lets go of it, which for a pinned session is
// the one it came from; a buffer freed elsewhere (when the engine is torn down) is freed.
void BufferPool::release(std::byte* raw) {
  std::unique_ptr<std::byte[]> data(raw);
  if (auto* cache = cacheHere(); cache && cache->free.size() < keep_)
    cache->free.push_back(std::move(data));
}

}  // namespace orvan::engine
