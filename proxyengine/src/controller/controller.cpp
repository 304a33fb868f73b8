#include "controller/controller.h"

#include "controller/fault_answer.h"
#include "controller/routes.h"
#include "relay/listener.h"
#include "relay/session_slots.h"
#include "runtime/engine.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>

namespace orvan::engine {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::uint64_t kBodyLimit = 8 * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(30);

// Sends a refusal before the request was read to its end. Closing at once would make
// the kernel reset the connection over the unread bytes and the client would never see
// the answer, so the rest is read and dropped for a moment first.
asio::awaitable<void> refuseAndLinger(beast::tcp_stream& stream, ControllerResponse response) {
  co_await http::async_write(stream, response, kNoThrow);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink{};
  for (std::size_t drained = 0; drained < 2 * kBodyLimit;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
    if (ec) break;
    drained += n;
  }
}

asio::awaitable<void> serveController(tcp::socket socket, Engine& engine,
                                      std::vector<std::string> ownHosts) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(kIdleTimeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (ec == http::error::body_limit) {
      co_await refuseAndLinger(stream,
                               messageResponse(413, "request body larger than 8 MiB", 11, false));
      co_return;
    }
    if (ec == http::error::header_limit) {
      co_await refuseAndLinger(stream, messageResponse(431, "request head too large", 11, false));
      co_return;
    }
    if (ec) break;
    const auto& request = parser.get();
    auto response = co_await answerOrFault(handleControllerRequest(engine, request, ownHosts),
                                           engine.state().faults(), request.version());
    stream.expires_after(kIdleTimeout);
    auto [writeError, written] = co_await http::async_write(stream, response, kNoThrow);
    if (writeError || !response.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serveInSlot([[maybe_unused]] SessionSlots::Slot slot, tcp::socket socket,
                                  Engine& engine, std::vector<std::string> ownHosts) {
  co_await serveController(std::move(socket), engine, std::move(ownHosts));
}

asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, Engine& engine,
                                 std::vector<std::string> ownHosts) {
  SessionSlots slots(Controller::kMostCalls);
  for (;;) {
    // Calls are served on the acceptor's own thread, the controller's, which carries no
    // session: they are few, and a long one holds up only the others.
    auto [ec, socket] = co_await acceptor->async_accept(kNoThrow);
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
    asio::co_spawn(acceptor->get_executor(),
                   serveInSlot(std::move(*slot), std::move(socket), engine, ownHosts),
                   countFaults(engine.state().faults()));
  }
}

}  // namespace

std::unique_ptr<Controller> Controller::bind(asio::io_context& io, const tcp::endpoint& endpoint,
                                             Engine& engine, boost::system::error_code& ec) {
  auto acceptor = listenOn(io, endpoint, ec);
  if (!acceptor) return nullptr;
  return std::unique_ptr<Controller>(new Controller(std::move(acceptor), engine));
}

Controller::Controller(std::shared_ptr<tcp::acceptor> acceptor, Engine& engine)
    : acceptor_(std::move(acceptor)), endpoint_(acceptor_->local_endpoint()), engine_(engine) {}

Controller::~Controller() { closeOnItsThread(acceptor_); }

void Controller::start() {
  const std::string port = std::to_string(endpoint_.port());
  const auto address = endpoint_.address();
  std::vector<std::string> ownHosts{"localhost:" + port};
  ownHosts.push_back(address.is_v6() ? "[" + address.to_string() + "]:" + port
                                     : address.to_string() + ":" + port);
  asio::co_spawn(acceptor_->get_executor(), acceptLoop(acceptor_, engine_, std::move(ownHosts)),
                 countFaults(engine_.state().faults()));
}

}  // namespace orvan::engine
