// TCP connections with a bound on the whole attempt (name lookup included).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvan::engine {

// Connects to `host` through connectFirst over its addresses. A known address skips the
// lookup.
boost::asio::awaitable<boost::asio::ip::tcp::socket> dialTcp(
    const std::string& host, std::uint16_t port,
    const std::optional<boost::asio::ip::address>& known, std::chrono::milliseconds timeout,
    boost::system::error_code& ec);

// Connects to the first of `endpoints` that takes the connection, within `timeout`, the way
// RFC 8305 describes: address families take turns, a new attempt starts every 250 ms while
// none has connected (at once when all so far have failed), the first to connect wins and
// the others are closed.
boost::asio::awaitable<boost::asio::ip::tcp::socket> connectFirst(
    std::vector<boost::asio::ip::tcp::endpoint> endpoints, std::chrono::milliseconds timeout,
    boost::system::error_code& ec);

// The addresses of a name, or an empty list when it does not resolve in time.
boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolveHost(
    const std::string& host, std::chrono::milliseconds timeout);

}  // namespace orvan::engine
