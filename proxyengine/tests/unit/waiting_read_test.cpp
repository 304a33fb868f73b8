// A client that keeps its connection open between requests may wait for minutes: while
// nothing has come, the read it waits in holds no read space, whatever its buffer held for
// the request before; once bytes come, they are all read, and a deadline still bounds it.
#include "outbound/handshake_io.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <string>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Waiter {
  std::string buffer;
  boost::system::error_code ec;
  bool done = false;
};

asio::awaitable<void> waitForBytes(tcp::socket& socket, Waiter& waiter,
                                   Clock::time_point deadline) {
  co_await readSomeOnceReadable(socket, waiter.buffer, 64 * 1024, deadline, waiter.ec);
  waiter.done = true;
}

TEST(WaitingRead, HoldsNoReadSpaceUntilBytesCome) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();

  Waiter waiter;
  // What an earlier request left: the room it was read into.
  waiter.buffer.resize(16 * 1024);
  waiter.buffer.clear();
  asio::co_spawn(io, waitForBytes(server, waiter, Clock::time_point::max()), asio::detached);
  io.run_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(waiter.done);
  EXPECT_LT(waiter.buffer.capacity(), 64u) << "an idle wait holds read space";

  asio::write(client, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
  io.restart();
  while (!waiter.done && io.run_one_for(std::chrono::seconds(5)) > 0) {
  }
  ASSERT_TRUE(waiter.done);
  EXPECT_FALSE(waiter.ec) << waiter.ec.message();
  EXPECT_EQ(waiter.buffer, "GET / HTTP/1.1\r\n");

  // Bytes already there are parsed first: no wait for more.
  Waiter pending;
  pending.buffer = "partial";
  asio::write(client, asio::buffer(std::string_view(" head")));
  asio::co_spawn(io, waitForBytes(server, pending, Clock::time_point::max()), asio::detached);
  io.restart();
  while (!pending.done && io.run_one_for(std::chrono::seconds(5)) > 0) {
  }
  EXPECT_EQ(pending.buffer, "partial head");

  Waiter late;
  asio::co_spawn(io, waitForBytes(server, late, Clock::now() + std::chrono::milliseconds(20)),
                 asio::detached);
  io.restart();
  while (!late.done && io.run_one_for(std::chrono::seconds(5)) > 0) {
  }
  EXPECT_EQ(late.ec, asio::error::timed_out);
}

}  // namespace
}  // namespace orvan::engine
