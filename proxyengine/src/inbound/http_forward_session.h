// An HTTP client of the mixed port: requests forwarded one by one to their origins over
// kept-alive upstream connections, or, when the first request is CONNECT, a tunnel.
#pragma once

#include "inbound/session_control.h"

#include <boost/asio/awaitable.hpp>
#include <string>

namespace orvan::engine {

// `buffer` holds what the client has sent so far. Later request heads may wait without
// bound: the caller bounds the session by its idle time.
boost::asio::awaitable<void> serveHttp(ControlPtr control, std::string buffer,
                                       const SessionContext& context);

}  // namespace orvan::engine
