// Every relayed connection, with its route and byte counts, while it is open. The
// controller lists and closes them; closed connections leave the table by themselves.
#pragma once

#include "relay/io_thread_index.h"
#include "relay/target.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvan::engine {

struct ConnectionRecord {
  std::uint64_t id = 0;
  std::string inbound;  // "http", "connect" or "socks5"
  std::string network = "tcp";  // "udp" for an association: its first datagram's target
  Target target;
  std::string rule;
  std::vector<std::string> chain;  // groups followed, then the proxy, DIRECT or REJECT
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  // Bumped for every chunk by the connection's thread: on a cache line of their own, not
  // one shared with another connection's record on another thread.
  alignas(64) std::atomic<std::uint64_t> upload{0};
  std::atomic<std::uint64_t> download{0};
  // Ends the connection from any thread; posts to the thread the connection runs on.
  std::function<void()> closer;
};

// The bytes one I/O thread has relayed. Every thread counts into its own, on its own cache
// line, so a chunk relayed on one thread never stalls another's; readers sum them all.
struct alignas(64) TrafficTotals {
  std::atomic<std::uint64_t> upload{0};
  std::atomic<std::uint64_t> download{0};
};

struct TrafficSum {
  std::uint64_t upload = 0;
  std::uint64_t download = 0;
};

class ConnectionTable {
 public:
  // Removes its record from the table when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(ConnectionTable* table, std::uint64_t id) : table_(table), id_(id) {}
    Registration(Registration&& other) noexcept { *this = std::move(other); }
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    ConnectionTable* table_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Assigns the record's id and enters it.
  Registration add(const std::shared_ptr<ConnectionRecord>& record);
  std::vector<std::shared_ptr<ConnectionRecord>> snapshot() const;
  // Asks every connection to close; returns the highest id asked.
  std::uint64_t closeAll();
  bool close(std::uint64_t id);
  bool contains(std::uint64_t id) const;
  // True while a connection with an id up to `id` is still in the table.
  bool anyAtOrBelow(std::uint64_t id) const;
  std::size_t size() const;

  // The calling thread's counters, to add to. Threads other than the I/O threads share one.
  TrafficTotals& totals();
  // Everything relayed since the engine started, over all threads.
  TrafficSum totalsSum() const;

 private:
  void remove(std::uint64_t id);

  mutable std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::shared_ptr<ConnectionRecord>> records_;
  std::vector<TrafficTotals> totals_ =
      std::vector<TrafficTotals>(ioThreadCount() + 1);  // [0]: others
};

}  // namespace orvan::engine
