// A listening socket shared by the accept loop and whoever stops it from another thread:
// the stop is posted to the acceptor's io_context, whose one thread runs the loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace orvan::engine {

// Opened, bound and listening at once, so a port in use is reported to the caller.
std::shared_ptr<boost::asio::ip::tcp::acceptor> listenOn(
    boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
    boost::system::error_code& ec);

// After a failed accept (out of descriptors, or a transient fault): a short pause, so the
// loop does not spin while nothing can be accepted.
boost::asio::awaitable<void> pauseAfterFailedAccept();

// Closes the acceptor on its own thread; its accept loop then ends.
void closeOnItsThread(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor);

}  // namespace orvan::engine
