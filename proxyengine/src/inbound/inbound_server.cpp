#include "inbound/inbound_server.h"

#include "inbound/session.h"
#include "relay/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
using asio::ip::tcp;

std::unique_ptr<InboundServer> InboundServer::bind(IoThreads& threads,
                                                   const tcp::endpoint& endpoint,
                                                   ServiceState& state, SessionSlots& slots,
                                                   boost::system::error_code& ec) {
  auto acceptor = listenOn(threads.primary(), endpoint, ec);
  if (!acceptor) return nullptr;
  return std::unique_ptr<InboundServer>(
      new InboundServer(std::move(acceptor), threads, state, slots));
}

InboundServer::InboundServer(std::shared_ptr<tcp::acceptor> acceptor, IoThreads& threads,
                             ServiceState& state, SessionSlots& slots)
    : acceptor_(std::move(acceptor)),
      endpoint_(acceptor_->local_endpoint()),
      threads_(threads),
      state_(state),
      slots_(slots) {}

InboundServer::~InboundServer() { closeOnItsThread(acceptor_); }

namespace {

// Accepted straight onto the session's own context: the socket is registered with that
// thread's reactor from the start, and the session never moves.
asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, IoThreads& threads,
                                 ServiceState& state, SessionSlots slots, std::uint16_t ownPort) {
  for (;;) {
    const asio::any_io_executor executor = threads.next().get_executor();
    auto [ec, socket] =
        co_await acceptor->async_accept(executor, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      co_await pauseAfterFailedAccept();
      continue;
    }
    auto slot = slots.take();
    if (!slot) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    startSession(executor, std::move(socket), state, ownPort, std::move(*slot));
  }
}

}  // namespace

void InboundServer::start() {
  asio::co_spawn(acceptor_->get_executor(),
                 acceptLoop(acceptor_, threads_, state_, slots_, endpoint_.port()),
                 countFaults(state_.faults()));
}

}  // namespace orvan::engine
