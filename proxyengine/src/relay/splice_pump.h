// One direction of a tunnel between two plain TCP sockets, moved inside the kernel: the
// source is spliced into a pipe and the pipe into the sink, so no byte is copied through
// the process. Linux only; elsewhere relays copy (see relay.cpp).
//
// A pipe is held only while bytes move: when the source has nothing more for now and
// the pipe is empty, the pipe goes back to a small pool of the thread, so idle tunnels
// hold neither pipes nor their descriptors. A sink that does not take bytes leaves them
// in the pipe, and the source is not read until it does: the tunnel never holds more
// than one pipe's capacity per direction.
#pragma once

#include "relay/relay.h"

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <optional>

namespace orvan::engine {

#if defined(__linux__)
inline constexpr bool kSpliceAvailable = true;
#else
inline constexpr bool kSpliceAvailable = false;
#endif

// Warm pipes kept per thread between tunnels: enough for the directions a thread moves at
// once. Two descriptors each, held by no session.
inline constexpr std::size_t kWarmPipesPerThread = 4;
// What one tunnel holds at most: its two sockets, and while both directions move bytes
// in the kernel, a pipe of two descriptors for each.
inline constexpr std::size_t kDescriptorsPerTunnel = kSpliceAvailable ? 6 : 2;

// Until the source ends (eof) or fails (a read error) or the sink fails; `moved` sees every
// piece once the sink has taken it. Nothing when no pipe can be had (out of descriptors)
// or the kernel has no room to move bytes just then (ENOMEM, ENOBUFS): the bytes moved so
// far are delivered and the caller carries on by copying, since ending the direction there
// would pass a cut transfer on as a finished one. Never called where kSpliceAvailable is
// false.
boost::asio::awaitable<std::optional<PumpEnd>> spliceOneWay(
    boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
    const std::function<void(std::size_t)>& moved);

}  // namespace orvan::engine
