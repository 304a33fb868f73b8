// The controller never holds up a session: while whatever runs on the controller's thread
// is stuck (a listing of tens of thousands of connections, a configuration of megabytes
// being read), tunnels on every I/O thread keep carrying bytes.
#include "relay/io_thread_index.h"
#include "runtime/engine.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Echoes every connection it accepts, on a thread of its own.
class EchoTarget {
 public:
  EchoTarget() {
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoTarget() {
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, echo(std::move(socket)), asio::detached);
    }
  }
  static asio::awaitable<void> echo(tcp::socket socket) {
    char data[256];
    for (;;) {
      const std::size_t n =
          co_await socket.async_read_some(asio::buffer(data), asio::use_awaitable);
      co_await asio::async_write(socket, asio::buffer(data, n), asio::use_awaitable);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

// Reads exactly `size` bytes, waiting at most `patience` in all; what came in time.
std::string readWithin(tcp::socket& socket, std::size_t size, std::chrono::milliseconds patience) {
  std::string got;
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (got.size() < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    pollfd readable{socket.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
    char data[256];
    boost::system::error_code ec;
    const std::size_t n =
        socket.read_some(asio::buffer(data, std::min(sizeof data, size - got.size())), ec);
    if (ec) break;
    got.append(data, n);
  }
  return got;
}

unsigned freeLoopbackPort() {
  asio::io_context io;
  tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

TEST(ControllerThread, TunnelsOnEveryIoThreadMoveWhileTheControllerIsStuck) {
  EchoTarget target;
  const unsigned proxyPort = freeLoopbackPort();
  Engine engine;
  ASSERT_FALSE(engine.startController("127.0.0.1:0").empty());
  ASSERT_TRUE(engine
                  .applyConfigText("inbound:\n  mixed-port: " + std::to_string(proxyPort) +
                                       "\nrules:\n  - MATCH,DIRECT\n",
                                   false)
                  .ok);
  ASSERT_TRUE(engine.startService());

  // The controller's thread is kept busy until released: nothing else can run there.
  std::promise<std::size_t> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Released however the test ends, so the engine can stop its threads.
  struct Releaser {
    std::promise<void>& release;
    ~Releaser() { release.set_value(); }
  } releaser{release};
  asio::post(engine.controllerExecutor(), [&entered, released] {
    entered.set_value(currentIoThread());
    released.wait();
  });
  EXPECT_EQ(entered.get_future().get(), 0u) << "the controller runs on an I/O thread";

  // Sessions are dealt to the I/O threads in turn: twice their number reaches each of them.
  asio::io_context io;
  std::vector<tcp::socket> clients;
  const std::string connect =
      "CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1\r\n\r\n";
  for (std::size_t i = 0; i < 2 * ioThreadCount(); ++i) {
    auto& client = clients.emplace_back(io);
    client.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(proxyPort)});
    asio::write(client, asio::buffer(connect));
  }
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  for (std::size_t i = 0; i < clients.size(); ++i) {
    auto& client = clients[i];
    ASSERT_EQ(readWithin(client, established.size(), std::chrono::seconds(5)), established)
        << "tunnel " << i;
    const std::string ping = "ping " + std::to_string(i);
    asio::write(client, asio::buffer(ping));
    ASSERT_EQ(readWithin(client, ping.size(), std::chrono::seconds(5)), ping) << "tunnel " << i;
  }
}

}  // namespace
}  // namespace orvan::engine
