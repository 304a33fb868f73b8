// TCP connections with a bound on the whole attempt (name lookup included).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include "runtime/name_resolver.h"

namespace orvan::engine {

// Connects to a destination through connectFirst over its addresses. Known addresses skip
// the lookup; without a resolver only address literals can be dialed. An address that would
// lead back to `ownPort` on this machine (loopback or unspecified, IPv4-mapped ones
// included) is never dialed: when no other is left the dial fails with
// kDialLoopsBack.
boost::asio::awaitable<boost::asio::ip::tcp::socket> dialTcp(
    const std::string& host, std::uint16_t port, const std::vector<boost::asio::ip::address>& known,
    std::chrono::milliseconds timeout, NameResolver* resolver, std::uint16_t ownPort,
    boost::system::error_code& ec);

// Whether `endpoint` is `ownPort` on this machine. 0 is no port.
bool leadsToOwnPort(const boost::asio::ip::tcp::endpoint& endpoint, std::uint16_t ownPort);

// The error of a dial whose every address leads back to the proxy itself.
inline const boost::system::error_code kDialLoopsBack =
    boost::system::errc::make_error_code(boost::system::errc::too_many_symbolic_link_levels);

// The same for an upstream proxy server, whose addresses the resolver keeps for a while.
boost::asio::awaitable<boost::asio::ip::tcp::socket> dialServer(const std::string& host,
                                                                std::uint16_t port,
                                                                std::chrono::milliseconds timeout,
                                                                NameResolver* resolver,
                                                                boost::system::error_code& ec);

// Connects to the first of `endpoints` that takes the connection, within `timeout`, the way
// RFC 8305 describes: address families take turns, a new attempt starts every 250 ms while
// none has connected (at once when all so far have failed), the first to connect wins and
// the others are closed.
boost::asio::awaitable<boost::asio::ip::tcp::socket> connectFirst(
    std::vector<boost::asio::ip::tcp::endpoint> endpoints, std::chrono::milliseconds timeout,
    boost::system::error_code& ec);

}  // namespace orvan::engine
