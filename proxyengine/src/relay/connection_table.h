// Every relayed connection, with its route and byte counts, while it is open. The
// controller lists and closes them; closed connections leave the table by themselves.
#pragma once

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
  Target target;
  std::string rule;
  std::vector<std::string> chain;  // groups followed, then the proxy, DIRECT or REJECT
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  std::atomic<std::uint64_t> upload{0};
  std::atomic<std::uint64_t> download{0};
  // Ends the connection from any thread; runs on the connection's own strand.
  std::function<void()> closer;
};

struct TrafficTotals {
  std::atomic<std::uint64_t> upload{0};
  std::atomic<std::uint64_t> download{0};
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
  // True while a connection with an id up to `id` is still in the table.
  bool anyAtOrBelow(std::uint64_t id) const;
  std::size_t size() const;

  TrafficTotals& totals() { return totals_; }

 private:
  void remove(std::uint64_t id);

  mutable std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::shared_ptr<ConnectionRecord>> records_;
  TrafficTotals totals_;
};

}  // namespace orvan::engine
