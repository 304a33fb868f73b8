// An HTTP client of the mixed port: requests forwarded one by one to their origins over
// kept-alive upstream connections; a first request that is CONNECT goes back to the caller,
// which makes it a tunnel.
#pragma once

#include "inbound/http_connect_session.h"
#include "inbound/session_control.h"

#include <boost/asio/awaitable.hpp>
#include <string>

namespace orvan::engine {

// `buffer` holds what the client has sent so far. Later request heads may wait without
// bound: the caller bounds the session by its idle time. A first request that is CONNECT
// is not served here but left in `connect` for the caller to serve.
boost::asio::awaitable<void> serveHttp(ControlPtr control, std::string buffer,
                                       const SessionContext& context, ConnectRequest& connect);

}  // namespace orvan::engine
