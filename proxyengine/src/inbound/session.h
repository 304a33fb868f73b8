#pragma once

#include "inbound/session_executor.h"
#include "relay/session_slots.h"
#include "runtime/service_state.h"

#include <boost/asio/ip/tcp.hpp>

namespace orvan::engine {

// Serves one client of the mixed port until it is done, on `executor`, holding `slot`
// while it runs. `ownPort` is the mixed port itself, so a request aimed back at it is
// refused rather than looping through the engine until descriptors run out.
void startSession(const SessionExecutor& executor, boost::asio::ip::tcp::socket socket,
                  ServiceState& state, std::uint16_t ownPort, SessionSlots::Slot slot);

}  // namespace orvan::engine
