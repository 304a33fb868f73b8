// Relay buffers are taken only while bytes are in flight and given back right after, so
// a thousand idle tunnels hold no buffers at all; the pool keeps a few warm for reuse.
// Each I/O thread keeps its own warm buffers: a session takes and returns its buffers on
// the thread it is pinned to, so the busy path takes no lock and shares no cache line.
// On any other thread a buffer is simply allocated and freed.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace orvan::engine {

class BufferPool {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  struct Deleter {
    BufferPool* pool;
    void operator()(std::byte* data) const { pool->release(data); }
  };
  using Buffer = std::unique_ptr<std::byte[], Deleter>;

  // Keeps up to `keepPerThread` buffers warm on each I/O thread.
  explicit BufferPool(std::size_t keepPerThread = 8);
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  Buffer acquire();

 private:
  using Free = std::vector<std::unique_ptr<std::byte[]>>;
  // One per I/O thread, each on its own cache lines.
  struct alignas(64) ThreadCache {
    Free free;
  };

  void release(std::byte* data);
  ThreadCache* cacheHere();

  std::size_t keep_;
  std::vector<ThreadCache> caches_;  // [i - 1] for I/O thread i
};

}  // namespace orvan::engine
