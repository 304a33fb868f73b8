// Bytes per second up and down, sampled once a second from the running totals: reading
// it costs two atomic loads, so a client may poll it all the time.
#pragma once

#include "relay/connection_table.h"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>

namespace orvan::engine {

class TrafficMeter {
 public:
  std::uint64_t uploadRate() const { return upRate_.load(std::memory_order_relaxed); }
  std::uint64_t downloadRate() const { return downRate_.load(std::memory_order_relaxed); }

  // Samples the table's totals every second until the io_context stops.
  boost::asio::awaitable<void> run(const ConnectionTable& connections);

 private:
  std::atomic<std::uint64_t> upRate_{0};
  std::atomic<std::uint64_t> downRate_{0};
};

}  // namespace orvan::engine
