// A SOCKS5 UDP ASSOCIATE (RFC 1928, section 7): a UDP relay port bound on the address the
// client reached the mixed port on, living as long as the client's TCP connection, carrying
// the datagrams of that client alone into a UdpAssociation.
#pragma once

#include "inbound/session_control.h"
#include "relay/target.h"

#include <boost/asio/awaitable.hpp>

namespace orvan::engine {

// `requested` is the request's DST.ADDR and DST.PORT: where the client says it will send
// from (zeros when it does not know).
boost::asio::awaitable<void> serveUdpAssociate(ControlPtr control, const SessionContext& context,
                                               const Target& requested);

}  // namespace orvan::engine
