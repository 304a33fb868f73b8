// Relay buffers are taken only while bytes are in flight and given back right after, so
// a thousand idle tunnels hold no buffers at all; the pool keeps a few warm for reuse.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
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

  explicit BufferPool(std::size_t keep = 32) : keep_(keep) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  Buffer acquire();

 private:
  void release(std::byte* data);

  std::size_t keep_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::byte[]>> free_;
};

}  // namespace orvan::engine
