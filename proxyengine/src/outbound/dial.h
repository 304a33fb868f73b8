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
// the lookup; without a resolver only address literals can be dialed.
boost::asio::awaitable<boost::asio::ip::tcp::socket> dialTcp(
    const std::string& host, std::uint16_t port, const std::vector<boost::asio::ip::address>& known,
    std::chrono::milliseconds timeout, NameResolver* resolver, boost::system::error_code& ec);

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
