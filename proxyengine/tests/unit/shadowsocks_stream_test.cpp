// The shadowsocks stream reading from a real loopback connection, the way the relay reads:
// wait, then read what has arrived until nothing has. The server's wire arrives cut at
// awkward places, packed several chunks to one read, or cut off inside a chunk; what comes
// out is the plaintext, whole, and a connection cut inside a chunk is an error, not an end.
#include "outbound/shadowsocks_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using shadowsocks::Bytes;

constexpr auto kMethod = shadowsocks::Method::Aes128Gcm;

Bytes plaintext(std::size_t size, std::uint8_t seed) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return data;
}

struct Received {
  Bytes plain;
  boost::system::error_code end;
};

asio::awaitable<void> readAll(ShadowsocksStream& stream, Received& received) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  boost::system::error_code ec;
  for (;;) {
    co_await stream.waitReadable(ec);
    if (ec) break;
    for (;;) {
      const std::size_t n = stream.readReady(asio::buffer(buffer), ec);
      received.plain.insert(received.plain.end(), buffer.begin(),
                            buffer.begin() + static_cast<std::ptrdiff_t>(n));
      if (ec) break;
    }
    if (ec != asio::error::would_block) break;
  }
  received.end = ec;
}

// Cuts `wire` at the given offsets and sends each piece on its own, a short pause apart,
// so each arrives in a read of its own; the connection then ends.
void sendPieces(tcp::socket& socket, const Bytes& wire, std::vector<std::size_t> cuts) {
  cuts.push_back(wire.size());
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    asio::write(socket, asio::buffer(wire.data() + at, cut - at));
    at = cut;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  socket.close();
}

TEST(ShadowsocksStreamTest, OpensWhatArrivesHoweverTheWireIsCut) {
  const Bytes key = shadowsocks::deriveKey("pw", shadowsocks::keySize(kMethod));
  const std::size_t salt = shadowsocks::keySize(kMethod);
  struct Case {
    const char* what;
    std::vector<std::size_t> writes;  // plaintext sizes, each sealed on its own
    std::size_t cutOff;               // wire bytes held back at the end: the server dies
    std::vector<std::size_t> cuts;    // where the wire is split into separate sends
    std::size_t expectedPlain;
    boost::system::error_code expectedEnd;
  } cases[] = {
      {"chunks split across reads (salt, length, payload, tag)",
       {40000},
       0,
       {7, salt + 9, salt + 18 + 1000, salt + 18 + 16383 + 3, salt + 40000},
       40000,
       asio::error::eof},
      {"several chunks in one read",
       std::vector<std::size_t>(30, 333),
       0,
       {},
       30 * 333,
       asio::error::eof},
      {"the server dies inside a chunk", {500, 1000}, 10, {}, 500, asio::error::connection_reset},
      {"the server dies inside a chunk's length",
       {500, 1000},
       1000 + 16 + 10,
       {},
       500,
       asio::error::connection_reset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shadowsocks::Sealer sealer(kMethod, key);
    Bytes wire;
    Bytes sent;
    std::uint8_t seed = 0;
    for (std::size_t size : c.writes) {
      const Bytes data = plaintext(size, seed++);
      sealer.seal(data, wire);
      sent.insert(sent.end(), data.begin(), data.end());
    }
    wire.resize(wire.size() - c.cutOff);

    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    server.set_option(tcp::no_delay(true));
    ShadowsocksStream stream(std::move(client), kMethod, key);
    Received received;
    asio::co_spawn(io, readAll(stream, received), asio::detached);
    auto sender = std::async(std::launch::async, [&] { sendPieces(server, wire, c.cuts); });
    io.run();
    sender.wait();
    EXPECT_EQ(received.end, c.expectedEnd) << received.end.message();
    ASSERT_EQ(received.plain.size(), c.expectedPlain);
    EXPECT_TRUE(std::equal(received.plain.begin(), received.plain.end(), sent.begin()));
  }
}

}  // namespace
}  // namespace orvan::engine
