// A tunnel between two real loopback connections, run by the relay on a thread of its
// own while the test plays client and server with blocking sockets: bytes arrive intact
// both ways, each end passes through while the other direction goes on, a side that stops
// reading stops the other side's writes instead of filling the engine, and the counters
// see every byte; a side that fails makes the other fail too, while a clean end passes as
// one. Every case runs on both paths: moved inside the kernel (where the
// system can) and copied through a buffer.
#include "relay/relay.h"
#include "relay/tcp_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string pattern(std::size_t size, std::uint8_t seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + i / 4099 + seed) & 0xff);
  return data;
}

// Reads until the peer ends its side.
std::string readToEnd(tcp::socket& socket) {
  std::string data;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(data), ec);
  return data;
}

// client <-> [clientSide | relay | upstreamSide] <-> server
class RelayTest : public ::testing::TestWithParam<RelayPath> {
 protected:
  void SetUp() override { connectBoth(0); }

  void TearDown() override {
    // A case that failed half-way must not leave the relay waiting for its ends.
    boost::system::error_code ignored;
    client_.close(ignored);
    server_.close(ignored);
    if (relay_.valid()) relay_.wait();
  }

  // Fresh connections on both sides. `testBuffer`, when given, makes the test's ends'
  // kernel buffers small, so what stays in flight is mostly what the relay holds.
  void connectBoth(int testBuffer) {
    connect(clientSide_, client_, testBuffer);
    connect(upstreamSide_, server_, testBuffer);
  }

  void connect(tcp::socket& relayEnd, tcp::socket& testEnd, int testBuffer) {
    tcp::acceptor acceptor(io_, {asio::ip::address_v4::loopback(), 0});
    testEnd = tcp::socket(testIo_);
    testEnd.open(tcp::v4());
    if (testBuffer > 0) {
      testEnd.set_option(asio::socket_base::receive_buffer_size(testBuffer));
      testEnd.set_option(asio::socket_base::send_buffer_size(testBuffer));
    }
    testEnd.connect(acceptor.local_endpoint());
    relayEnd = acceptor.accept();
  }

  void startRelay() {
    relay_ = std::async(std::launch::async, [this] {
      TcpStream client(std::move(clientSide_));
      TcpStream upstream(std::move(upstreamSide_));
      asio::co_spawn(io_,
                     relayBothWays(client, upstream,
                                   RelayContext{buffers_, totals_, record_,
                                                std::chrono::seconds(60), activity_, GetParam()}),
                     asio::detached);
      io_.run();
    });
  }

  static constexpr int kSmallBuffer = 64 * 1024;

  asio::io_context io_;
  asio::io_context testIo_;  // only for the test's blocking sockets
  tcp::socket clientSide_{io_};
  tcp::socket upstreamSide_{io_};
  tcp::socket client_{testIo_};
  tcp::socket server_{testIo_};
  BufferPool buffers_;
  TrafficTotals totals_;
  ConnectionRecord record_;
  Clock::time_point activity_;
  std::future<void> relay_;
};

TEST_P(RelayTest, LargeTransfersArriveIntactBothWaysAndAreCounted) {
  constexpr std::size_t kSize = 32 * 1024 * 1024;
  const std::string up = pattern(kSize, 1);
  const std::string down = pattern(kSize + 12345, 2);
  startRelay();
  auto serve = std::async(std::launch::async, [&] {
    auto writer = std::async(std::launch::async, [&] {
      asio::write(server_, asio::buffer(down));
      server_.shutdown(tcp::socket::shutdown_send);
    });
    std::string got = readToEnd(server_);
    writer.wait();
    return got;
  });
  auto writer = std::async(std::launch::async, [&] {
    asio::write(client_, asio::buffer(up));
    client_.shutdown(tcp::socket::shutdown_send);
  });
  const std::string downloaded = readToEnd(client_);
  writer.wait();
  const std::string uploaded = serve.get();
  EXPECT_TRUE(uploaded == up) << "upload: " << uploaded.size() << " of " << up.size() << " bytes";
  EXPECT_TRUE(downloaded == down) << "download: " << downloaded.size() << " of " << down.size()
                                  << " bytes";
  relay_.wait();
  EXPECT_EQ(record_.upload.load(), up.size());
  EXPECT_EQ(record_.download.load(), down.size());
  EXPECT_EQ(totals_.upload.load(), up.size());
  EXPECT_EQ(totals_.download.load(), down.size());
}

TEST_P(RelayTest, EachEndPassesThroughWhileTheOtherDirectionGoesOn) {
  struct Case {
    const char* what;
    bool clientEndsFirst;
  } cases[] = {{"the client ends its side first", true}, {"the server ends its side first", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connectBoth(0);
    startRelay();
    tcp::socket& first = c.clientEndsFirst ? client_ : server_;
    tcp::socket& second = c.clientEndsFirst ? server_ : client_;
    const std::string ask = pattern(300000, 3);
    const std::string answer = pattern(700000, 4);
    asio::write(first, asio::buffer(ask));
    first.shutdown(tcp::socket::shutdown_send);
    // The far end sees the end of what was asked, and only then answers.
    EXPECT_TRUE(readToEnd(second) == ask);
    asio::write(second, asio::buffer(answer));
    second.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(readToEnd(first) == answer);
    relay_.wait();
    io_.restart();
  }
}

TEST_P(RelayTest, AReaderThatStopsHoldsBackTheWriterThenGetsEverything) {
  struct Case {
    const char* what;
    bool download;
  } cases[] = {{"client stops reading a download", true},
               {"server stops reading an upload", false}};
  // Far more than socket buffers and relay hold between them.
  constexpr std::size_t kSize = 64 * 1024 * 1024;
  // The relay's own sockets may grow their kernel buffers to a few MiB each; anything near
  // the whole transfer means the relay read on without the sink taking anything.
  constexpr std::size_t kBound = 40 * 1024 * 1024;
  const std::string data = pattern(kSize, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connectBoth(kSmallBuffer);
    startRelay();
    tcp::socket& writerEnd = c.download ? server_ : client_;
    tcp::socket& readerEnd = c.download ? client_ : server_;
    std::atomic<std::size_t> written{0};
    auto writer = std::async(std::launch::async, [&] {
      boost::system::error_code ec;
      while (written < kSize && !ec) {
        const std::size_t piece = std::min<std::size_t>(64 * 1024, kSize - written);
        written += asio::write(writerEnd, asio::buffer(data.data() + written, piece), ec);
      }
      writerEnd.shutdown(tcp::socket::shutdown_send, ec);
    });
    // Until the writer has made no progress for a while: everything between the ends is full.
    std::size_t seen = 0;
    for (int quiet = 0; quiet < 5 && written < kSize;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      quiet = written == seen ? quiet + 1 : 0;
      seen = written;
    }
    EXPECT_LT(written.load(), kBound) << "the relay took in bytes nobody read";
    EXPECT_TRUE(readToEnd(readerEnd) == data);
    writer.wait();
    readerEnd.shutdown(tcp::socket::shutdown_send);
    relay_.wait();
    io_.restart();
  }
}

// A side whose connection fails (a reset) after some bytes: the other side gets those
// bytes and then a reset too, never a clean end that would make a transfer delimited by
// the connection's end look complete.
TEST_P(RelayTest, AFailedSideResetsTheOtherInsteadOfEndingIt) {
  struct Case {
    const char* what;
    bool serverFails;
  } cases[] = {{"the server's connection is reset", true},
               {"the client's connection is reset", false}};
  const std::string part = pattern(100000, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connectBoth(0);
    startRelay();
    tcp::socket& failing = c.serverFails ? server_ : client_;
    tcp::socket& other = c.serverFails ? client_ : server_;
    asio::write(failing, asio::buffer(part));
    std::string got;
    boost::system::error_code ec;
    // Read the part before the reset, which would drop it while still queued here.
    asio::read(other, asio::dynamic_buffer(got), asio::transfer_exactly(part.size()), ec);
    ASSERT_FALSE(ec) << ec.message();
    failing.set_option(asio::socket_base::linger(true, 0));
    failing.close();
    std::array<char, 4096> rest{};
    const std::size_t more = other.read_some(asio::buffer(rest), ec);
    EXPECT_EQ(more, 0u);
    EXPECT_EQ(ec, asio::error::connection_reset) << ec.message();
    EXPECT_TRUE(got == part);
    relay_.wait();
    io_.restart();
  }
}

// The source side of a tunnel as a scripted stream: some bytes, then an error of the kind
// the upstream streams report (a TLS record or shadowsocks chunk cut short, a reset, a
// forged chunk) or a clean end. No plain socket, so the relay copies.
class ScriptedStream final : public Stream {
 public:
  ScriptedStream(std::string bytes, boost::system::error_code end)
      : bytes_(std::move(bytes)), end_(end) {}
  asio::awaitable<void> waitReadable(boost::system::error_code& ec) override {
    ec = {};
    co_return;
  }
  asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer,
                                        boost::system::error_code& ec) override {
    ec = {};
    if (bytes_.empty()) {
      ec = end_;
      co_return 0;
    }
    const std::size_t n = asio::buffer_copy(buffer, asio::buffer(bytes_));
    bytes_.erase(0, n);
    co_return n;
  }
  asio::awaitable<void> writeAll(asio::const_buffer, boost::system::error_code& ec) override {
    ec = {};
    co_return;
  }
  void shutdownSend() override {}
  void close() override {}

 private:
  std::string bytes_;
  boost::system::error_code end_;
};

TEST(RelayEndTest, OnlyACleanEndOfTheSourceEndsTheClientCleanly) {
  struct Case {
    const char* what;
    boost::system::error_code end;
    boost::system::error_code clientSees;
  } cases[] = {
      {"clean end", asio::error::eof, asio::error::eof},
      {"TLS record cut short", asio::ssl::error::stream_truncated, asio::error::connection_reset},
      {"reset upstream or shadowsocks chunk cut short", asio::error::connection_reset,
       asio::error::connection_reset},
      {"forged shadowsocks chunk",
       boost::system::errc::make_error_code(boost::system::errc::bad_message),
       asio::error::connection_reset},
  };
  const std::string part = pattern(50000, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    asio::io_context testIo;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket client(testIo);
    client.connect(acceptor.local_endpoint());
    BufferPool buffers;
    TrafficTotals totals;
    ConnectionRecord record;
    Clock::time_point activity;
    auto relay = std::async(std::launch::async, [&] {
      TcpStream clientSide(acceptor.accept());
      ScriptedStream upstream(part, c.end);
      asio::co_spawn(io,
                     relayBothWays(clientSide, upstream,
                                   RelayContext{buffers, totals, record, std::chrono::seconds(60),
                                                activity, RelayPath::Copy}),
                     asio::detached);
      io.run();
    });
    std::string got;
    boost::system::error_code ec;
    asio::read(client, asio::dynamic_buffer(got), asio::transfer_exactly(part.size()), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::array<char, 4096> rest{};
    client.read_some(asio::buffer(rest), ec);
    EXPECT_EQ(ec, c.clientSees) << ec.message();
    client.close();
    relay.wait();
  }
}

// While the limit on open descriptors is reached, no pipe can be opened for the kernel
// path: the tunnel copies instead, and the transfer arrives whole rather than ending early.
TEST_P(RelayTest, ATunnelWithNoDescriptorLeftForAPipeStillCarriesEverything) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The sanitizers open descriptors of their own for what they check (a pipe to probe
  // memory on each new dynamic type), so a process with none left fails in them, not here.
  GTEST_SKIP() << "needs a process the sanitizers do not share descriptors with";
#endif
#endif
  const std::string down = pattern(4 * 1024 * 1024, 6);
  const std::string up = pattern(1024 * 1024, 7);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  {
    // Every descriptor below the lowest free one is taken, so a limit there leaves none.
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    const rlimit none{static_cast<rlim_t>(lowestFree), before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    struct Restore {
      rlimit limit;
      ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};
    startRelay();
    auto serve = std::async(std::launch::async, [&] {
      asio::write(server_, asio::buffer(down));
      server_.shutdown(tcp::socket::shutdown_send);
      return readToEnd(server_);
    });
    asio::write(client_, asio::buffer(up));
    client_.shutdown(tcp::socket::shutdown_send);
    const std::string downloaded = readToEnd(client_);
    const std::string uploaded = serve.get();
    relay_.wait();
    EXPECT_TRUE(downloaded == down) << "download: " << downloaded.size() << " of " << down.size();
    EXPECT_TRUE(uploaded == up) << "upload: " << uploaded.size() << " of " << up.size();
  }
  EXPECT_EQ(record_.download.load(), down.size());
}

INSTANTIATE_TEST_SUITE_P(Paths, RelayTest, ::testing::Values(RelayPath::Fastest, RelayPath::Copy),
                         [](const auto& param) {
                           return param.param == RelayPath::Fastest ? "Fastest" : "Copy";
                         });

}  // namespace
}  // namespace orvan::engine
