// What a shadowsocks server receives first, read from a real loopback socket and opened
// with the shared key: the target travels in one chunk with the client's first bytes, or
// alone once the grace runs out while the client waits for the target to speak first.
#include "outbound/shadowsocks_upstream.h"
#include "protocol/socks5.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kMethod = shadowsocks::Method::Chacha20Poly1305;

// The payload of the first chunk that reaches `acceptor`.
asio::awaitable<void> firstChunk(tcp::acceptor& acceptor, std::string& payload) {
  tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
  shadowsocks::Opener opener(kMethod, shadowsocks::deriveKey("pw", 32));
  while (opener.decode() == shadowsocks::Opener::Status::NeedMore) {
    auto space = opener.space();
    opener.commit(co_await socket.async_read_some(asio::buffer(space.data(), space.size()),
                                                  asio::use_awaitable));
  }
  const auto plain = opener.pending();
  payload.assign(plain.begin(), plain.end());
}

enum class ClientFirst { Writes, Reads };

asio::awaitable<void> client(ShadowsocksUpstream& upstream, const Target& target,
                             ClientFirst first) {
  boost::system::error_code ec;
  auto stream = co_await upstream.open(target, DialOptions{}, ec);
  if (!stream) co_return;
  if (first == ClientFirst::Writes) {
    co_await stream->writeAll(asio::buffer(std::string_view("hello")), ec);
  } else {
    co_await stream->waitReadable(ec);  // ends when the test's server closes
  }
}

TEST(ShadowsocksUpstream, TheTargetTravelsWithTheFirstBytes) {
  const Target target{"example.test", 443};
  const std::string address = socks5::encodeAddress(target);
  struct Case {
    const char* what;
    ClientFirst first;
    std::string expected;
  } cases[] = {
      {"client speaks first", ClientFirst::Writes, address + "hello"},
      {"target speaks first", ClientFirst::Reads, address},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    ShadowsocksUpstream upstream(ShadowsocksProxySettings{
        "127.0.0.1", acceptor.local_endpoint().port(), "chacha20-ietf-poly1305", "pw"});
    std::string payload;
    asio::co_spawn(io, firstChunk(acceptor, payload), asio::detached);
    asio::co_spawn(io, client(upstream, target, c.first), asio::detached);
    io.run();
    EXPECT_EQ(payload, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace orvan::engine
