// An HTTP CONNECT request of the mixed port: a tunnel to the authority it names.
#pragma once

#include "inbound/session_control.h"

#include <boost/asio/awaitable.hpp>
#include <string>

namespace orvan::engine {

// `early` holds what the client sent behind the request head.
boost::asio::awaitable<void> serveConnect(ControlPtr control, std::string early,
                                          const RequestHead& head, const SessionContext& context);

}  // namespace orvan::engine
