// The relay of a tunnel (SOCKS5, HTTP CONNECT) once its upstream is open.
#pragma once

#include "inbound/session_control.h"

#include <boost/asio/awaitable.hpp>
#include <string>

namespace orvan::engine {

// Bytes the client sent right behind its handshake (`early`: a TLS hello behind CONNECT)
// go upstream first.
boost::asio::awaitable<void> relayTunnel(ControlPtr control, std::string early,
                                         ConnectionRecord& record, const SessionContext& context);

}  // namespace orvan::engine
