// Copies bytes both ways between a client and its upstream until both directions have
// ended, counting them. A relay with no byte in either direction for `idle` ends, so a
// stalled peer never holds a session forever.
#pragma once

#include "relay/buffer_pool.h"
#include "relay/connection_table.h"
#include "relay/stream.h"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string_view>

namespace orvan::engine {

// How a tunnel between two plain TCP sockets moves its bytes: inside the kernel where the
// system can (splice on Linux), or copied through a buffer as every other tunnel is. Tests
// choose Copy to run the portable path on Linux too.
enum class RelayPath { Fastest, Copy };

struct RelayContext {
  BufferPool& buffers;
  TrafficTotals& totals;
  ConnectionRecord& record;
  std::chrono::milliseconds idle;
  // Bumped on every transfer, for a watchdog that also watches the session around it.
  std::chrono::steady_clock::time_point& activity;
  RelayPath path = RelayPath::Fastest;
};

boost::asio::awaitable<void> relayBothWays(Stream& client, Stream& upstream, RelayContext context);

// How a one-way copy ended: the source's clean end (eof, a TLS close or an end between
// records), a source that failed (a reset, a TLS record or shadowsocks chunk cut off, a
// failed splice), or a sink that took no more.
enum class PumpEnd { SourceEnded, SourceFailed, SinkFailed };

// One direction only, until the source ends or fails or the sink fails; used by the HTTP forwarder,
// which feeds the other direction request by request. `activity` is bumped on every
// transfer; `delivered`, when given, sees every piece once the sink has it. Passes no end
// on: the caller decides what the end means.
boost::asio::awaitable<PumpEnd> pumpOneWay(Stream& from, Stream& to, BufferPool& buffers,
                                           std::atomic<std::uint64_t>& counter,
                                           std::atomic<std::uint64_t>& total,
                                           std::chrono::steady_clock::time_point& activity,
                                           std::function<void(std::string_view)> delivered = {});

// Completes when nothing moved for `idle` (measured from `activity`).
boost::asio::awaitable<void> idleWatchdog(std::chrono::steady_clock::time_point& activity,
                                          std::chrono::milliseconds idle);

}  // namespace orvan::engine
