// Dialing a destination with several addresses, on real loopback sockets: an address that
// never answers must not use up the time meant for the others.
#include "outbound/dial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <vector>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A loopback port that swallows connection attempts: its accept queue is full, so the
// kernel drops every further SYN and a connect there waits as one to a blocked address does.
class SilentPort {
 public:
  SilentPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::listen(listener_, 0) != 0)
      std::abort();
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 3; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(filler);
    }
  }
  ~SilentPort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  tcp::endpoint endpoint() const { return {asio::ip::address_v4::loopback(), port_}; }

 private:
  int listener_ = -1;
  unsigned short port_ = 0;
  std::vector<int> fillers_;
};

asio::awaitable<void> dialInto(std::optional<tcp::socket>& dialed,
                               std::vector<tcp::endpoint> endpoints,
                               std::chrono::milliseconds timeout, boost::system::error_code& ec) {
  dialed = co_await connectFirst(std::move(endpoints), timeout, ec);
}

// Runs one dial to its end.
std::optional<tcp::socket> dial(asio::io_context& io, std::vector<tcp::endpoint> endpoints,
                                std::chrono::milliseconds timeout, boost::system::error_code& ec) {
  std::optional<tcp::socket> dialed;
  asio::co_spawn(io, dialInto(dialed, std::move(endpoints), timeout, ec), asio::detached);
  io.restart();
  io.run();
  return dialed;
}

TEST(ConnectFirst, AnAddressThatNeverAnswersLeavesTimeForTheNextOne) {
  asio::io_context io;
  SilentPort silent;
  tcp::acceptor working(io, {asio::ip::address_v4::loopback(), 0});
  boost::system::error_code ec;
  // The silent port alone really leaves a connect hanging.
  dial(io, {silent.endpoint()}, std::chrono::milliseconds(300), ec);
  ASSERT_EQ(ec, asio::error::timed_out);

  auto dialed =
      dial(io, {silent.endpoint(), working.local_endpoint()}, std::chrono::seconds(3), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(dialed && dialed->is_open());
  EXPECT_EQ(dialed->remote_endpoint(), working.local_endpoint());
}

TEST(ConnectFirst, ReportsTheFailureWhenNoAddressTakesTheConnection) {
  asio::io_context io;
  tcp::acceptor closed(io, {asio::ip::address_v4::loopback(), 0});
  const auto refusing = closed.local_endpoint();
  closed.close();
  boost::system::error_code ec;
  auto dialed = dial(io, {refusing, refusing}, std::chrono::seconds(3), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
  EXPECT_FALSE(dialed && dialed->is_open());
}

}  // namespace
}  // namespace orvan::engine
