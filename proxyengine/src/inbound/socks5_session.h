// A SOCKS5 client of the mixed port: no authentication, CONNECT and UDP ASSOCIATE.
#pragma once

#include "inbound/session_control.h"

#include <boost/asio/awaitable.hpp>
#include <string>

namespace orvan::engine {

// `buffer` holds what the client has sent so far (at least its first byte).
boost::asio::awaitable<void> serveSocks5(ControlPtr control, std::string buffer,
                                         const SessionContext& context);

}  // namespace orvan::engine
