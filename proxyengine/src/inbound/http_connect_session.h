// An HTTP CONNECT request of the mixed port: a tunnel to the authority it names.
#pragma once

#include "inbound/session_control.h"

#include <boost/asio/awaitable.hpp>
#include <string>

namespace orvan::engine {

// A CONNECT request as the forwarding loop hands it over: the authority it names and what
// the client sent behind its head.
struct ConnectRequest {
  bool requested = false;
  std::string target;
  std::string early;
};

// Runs outside the forwarding loop and the watchdog around it: a tunnel may idle for hours,
// and the relay has its own idle bound, so nothing of the loop (its parser, its frame, a
// second timer) stays with it.
boost::asio::awaitable<void> serveConnect(ControlPtr control, ConnectRequest request,
                                          const SessionContext& context);

}  // namespace orvan::engine
