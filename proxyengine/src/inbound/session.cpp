#include "inbound/session.h"

#include "inbound/http_answers.h"
#include "inbound/http_connect_session.h"
#include "inbound/http_forward_session.h"
#include "inbound/session_control.h"
#include "inbound/socks5_session.h"
#include "outbound/handshake_io.h"
#include "protocol/socks5.h"
#include "relay/relay.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Tells SOCKS5 (version 5 as the first byte) from HTTP and serves the client. `socks` says
// which it was, for the answer to a fault.
asio::awaitable<void> serveByFirstByte(ControlPtr control, const SessionContext& context,
                                       bool& socks) {
  std::string buffer;
  boost::system::error_code ec;
  co_await readSomeOnceReadable(control->client->socket(), buffer, kHandshakeLimit,
                                std::chrono::steady_clock::now() + context.timeouts.handshake, ec);
  if (ec || buffer.empty()) co_return;
  socks = buffer[0] == socks5::kVersion;
  if (socks) {
    co_await serveSocks5(control, std::move(buffer), context);
  } else {
    ConnectRequest connect;
    co_await (serveHttp(control, std::move(buffer), context, connect) ||
              idleWatchdog(control->activity, context.timeouts.idle));
    if (connect.requested) co_await serveConnect(control, std::move(connect), context);
  }
}

// One client of the mixed port, registered from its first moment so that it can be closed
// whatever it is doing: closing aborts its sockets and cancels what it awaits (through the
// signal bound to this coroutine), which ends it by an exception at its next wait.
asio::awaitable<void> serveClient(tcp::socket socket, ServiceState& state, std::uint16_t ownPort,
                                  std::shared_ptr<asio::cancellation_signal> cancel,
                                  [[maybe_unused]] SessionSlots::Slot slot) {
  auto active = state.active();
  if (!active) co_return;
  const SessionContext context{state, active->config().timeouts, ownPort};
  active.reset();
  auto control = std::make_shared<SessionControl>();
  control->client = std::make_unique<TcpStream>(std::move(socket));
  const SessionExecutor executor = co_await asio::this_coro::executor;
  control->closer = [executor, weak = std::weak_ptr<SessionControl>(control), cancel] {
    asio::post(executor, [weak, cancel] {
      if (auto alive = weak.lock()) {
        alive->closed = true;
        alive->abort();
      }
      cancel->emit(asio::cancellation_type::terminal);
    });
  };
  const auto registration = state.sessions().add(control->closer);

  bool socks = false;
  bool faulted = false;
  try {
    co_await serveByFirstByte(control, context, socks);
  } catch (...) {
    faulted = !control->closed;
  }
  if (faulted) {
    state.faults().add();
    if (!control->replied && !control->upstream) {
      const std::string answer =
          socks ? socks5::encodeReply(socks5::Reply::GeneralFailure) : kHttpInternalError;
      co_await send(*control->client, answer);
    }
  }
  if (!control->closed) {
    try {
      co_await closeAfterLastAnswer(*control->client, state.buffers());
    } catch (const boost::system::system_error&) {
      // Closed from outside while it lingered: nothing more is owed to the client.
    }
  }
  control->abort();
}

}  // namespace

void startSession(const SessionExecutor& executor, tcp::socket socket, ServiceState& state,
                  std::uint16_t ownPort, SessionSlots::Slot slot) {
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto cancelSlot = cancel->slot();
  asio::co_spawn(executor, serveClient(std::move(socket), state, ownPort, cancel, std::move(slot)),
                 asio::bind_cancellation_slot(
                     cancelSlot, [cancel, counted = countFaults(state.faults())](
                                     const std::exception_ptr& failure) { counted(failure); }));
}

}  // namespace orvan::engine
