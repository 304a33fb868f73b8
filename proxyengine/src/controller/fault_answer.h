// A controller call that fails by an exception still gets an answer: the client learns
// that the call failed instead of seeing its connection drop, and the fault is counted.
#pragma once

#include "controller/routes.h"
#include "runtime/fault_count.h"

namespace orvan::engine {

boost::asio::awaitable<ControllerResponse> answerOrFault(
    boost::asio::awaitable<ControllerResponse> handling, FaultCount& faults, unsigned version);

}  // namespace orvan::engine
