// TCP connections with a bound on the whole attempt (name lookup included).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvan::engine {

// Tries each address of `host` in turn. A known address skips the lookup.
boost::asio::awaitable<boost::asio::ip::tcp::socket> dialTcp(
    const std::string& host, std::uint16_t port,
    const std::optional<boost::asio::ip::address>& known, std::chrono::milliseconds timeout,
    boost::system::error_code& ec);

// The addresses of a name, or an empty list when it does not resolve in time.
boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolveHost(
    const std::string& host, std::chrono::milliseconds timeout);

}  // namespace orvan::engine
