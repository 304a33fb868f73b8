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
#include <string>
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

asio::awaitable<void> dialTcpInto(std::optional<tcp::socket>& dialed, std::string host,
                                  std::uint16_t port, std::vector<asio::ip::address> known,
                                  NameResolver& resolver, std::uint16_t ownPort,
                                  boost::system::error_code& ec) {
  dialed = co_await dialTcp(host, port, known, std::chrono::seconds(3), &resolver, ownPort, ec);
}

// The proxy's own port is never dialed, however its address is written or whatever name
// leads to it: the guard looks at the addresses the dial would connect to.
TEST(DialTcp, NeverConnectsBackToTheProxysOwnPort) {
  asio::io_context io;
  tcp::acceptor own(io, {asio::ip::address_v4::loopback(), 0});
  own.non_blocking(true);
  const std::uint16_t ownPort = own.local_endpoint().port();
  const auto address = [](const char* text) { return asio::ip::make_address(text); };
  NameResolver resolver([&](const std::string& host, boost::system::error_code& ec) {
    if (host == "loopback.test") return NameResolver::Addresses{address("127.0.0.1")};
    if (host == "mapped.test") return NameResolver::Addresses{address("::ffff:127.0.0.1")};
    if (host == "anywhere.test") return NameResolver::Addresses{address("0.0.0.0")};
    if (host == "both.test") return NameResolver::Addresses{address("::1"), address("127.0.0.1")};
    ec = asio::error::host_not_found;
    return NameResolver::Addresses{};
  });
  struct Case {
    const char* what;
    std::string host;
    std::vector<asio::ip::address> known;
    std::uint16_t guarded;  // the port the dial must not reach; 0: none
    bool loops;
  } cases[] = {
      {"IPv4-mapped literal", "::ffff:127.0.0.1", {}, ownPort, true},
      {"name of 127.0.0.1", "loopback.test", {}, ownPort, true},
      {"name of an IPv4-mapped loopback", "mapped.test", {}, ownPort, true},
      {"name of the unspecified address", "anywhere.test", {}, ownPort, true},
      {"name of both loopbacks", "both.test", {}, ownPort, true},
      {"addresses routing looked up", "other.test", {address("127.0.0.1")}, ownPort, true},
      {"the same address, another port guarded", "loopback.test", {}, 9, false},
  };
  for (const auto& c : cases) {
    std::optional<tcp::socket> dialed;
    boost::system::error_code ec;
    asio::co_spawn(io, dialTcpInto(dialed, c.host, ownPort, c.known, resolver, c.guarded, ec),
                   asio::detached);
    io.restart();
    io.run_for(std::chrono::seconds(5));
    boost::system::error_code acceptError;
    tcp::socket accepted = own.accept(acceptError);
    if (c.loops) {
      EXPECT_EQ(ec, kDialLoopsBack) << c.what << ": " << ec.message();
      EXPECT_EQ(acceptError, asio::error::would_block) << c.what;
    } else {
      EXPECT_FALSE(ec) << c.what << ": " << ec.message();
      EXPECT_FALSE(acceptError) << c.what;
    }
  }
}

}  // namespace
}  // namespace orvan::engine
