#include "relay/listener.h"

#include "relay/deadline.h"

#include <boost/asio/post.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
using asio::ip::tcp;

std::shared_ptr<tcp::acceptor> listenOn(asio::io_context& io, const tcp::endpoint& endpoint,
                                        boost::system::error_code& ec) {
  auto acceptor = std::make_shared<tcp::acceptor>(io);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  return acceptor;
}

asio::awaitable<void> pauseAfterFailedAccept() { co_await sleepFor(std::chrono::milliseconds(50)); }

void closeOnItsThread(const std::shared_ptr<tcp::acceptor>& acceptor) {
  asio::post(acceptor->get_executor(), [acceptor] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  });
}

}  // namespace orvan::engine
