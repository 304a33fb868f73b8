#pragma once

#include "runtime/service_state.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orvan::engine {

// Serves one client of the mixed port until it is done. Runs on the client's own strand.
// `ownPort` is the mixed port itself, so a request aimed back at it is refused rather
// than looping through the engine until descriptors run out.
boost::asio::awaitable<void> serveClient(boost::asio::ip::tcp::socket socket, ServiceState& state,
                                         std::uint16_t ownPort);

}  // namespace orvan::engine
