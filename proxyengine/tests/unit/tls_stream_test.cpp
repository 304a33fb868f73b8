// The TLS stream against a server whose records the test cuts and sends itself: records
// split across reads however the bytes come, chunks of many records both ways, and a server
// that stops inside a record, whose part must never reach the reader.
#include "outbound/tls_stream.h"
#include "outbound/tls_client_context.h"
#include "unit/tls_far_side.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <memory>
#include <string>
#include <vector>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Bytes no two records share by accident, so a record delivered twice or out of order shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

// A TLS server over memory BIOs: what it seals comes back as bytes, and the test decides
// how they reach the socket.
class SealingServer {
 public:
  // `highestVersion` 0: whatever both sides know.
  SealingServer(SSL_CTX* context, asio::ip::tcp::socket socket, int highestVersion = 0)
      : socket_(std::move(socket)), ssl_(SSL_new(context)) {
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_.get(), in_, out_);
    SSL_set_accept_state(ssl_.get());
    if (highestVersion != 0) SSL_set_max_proto_version(ssl_.get(), highestVersion);
  }

  asio::awaitable<bool> handshake() {
    for (;;) {
      const int result = SSL_do_handshake(ssl_.get());
      const std::string flight = drain();
      auto [writeError, n] = co_await asio::async_write(socket_, asio::buffer(flight), kNoThrow);
      if (writeError) co_return false;
      if (result == 1) co_return true;
      if (SSL_get_error(ssl_.get(), result) != SSL_ERROR_WANT_READ) co_return false;
      if (!co_await readMore()) co_return false;
    }
  }

  // The records OpenSSL makes of `plain` (16 KiB of plaintext each at most).
  std::string seal(const std::string& plain) {
    std::size_t written = 0;
    if (!plain.empty()) SSL_write_ex(ssl_.get(), plain.data(), plain.size(), &written);
    return drain();
  }
  std::string closeNotify() {
    SSL_shutdown(ssl_.get());
    return drain();
  }
  // A HelloRequest: the server asks for a new handshake in the middle of the stream.
  std::string helloRequest() {
    SSL_renegotiate(ssl_.get());
    SSL_do_handshake(ssl_.get());
    return drain();
  }
  // Why the last receive() ended short: OpenSSL's reason code, 0 for none.
  int failureReason() const { return failureReason_; }

  // Sends `bytes` in pieces of the given sizes, cycling through them, letting the reader
  // run between pieces so each piece tends to be one read on the other side.
  asio::awaitable<void> send(const std::string& bytes, const std::vector<std::size_t>& pieces) {
    asio::steady_timer turn(socket_.get_executor());
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
      const std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
      auto [error, sent] =
          co_await asio::async_write(socket_, asio::buffer(bytes.data() + at, n), kNoThrow);
      if (error) co_return;
      at += n;
      turn.expires_after(std::chrono::seconds(0));
      co_await turn.async_wait(kNoThrow);
    }
  }

  // Reads and decrypts until `size` bytes of plaintext have come, or the stream ends.
  asio::awaitable<std::string> receive(std::size_t size) {
    std::string plain;
    std::vector<char> chunk(65536);
    while (plain.size() < size) {
      std::size_t got = 0;
      if (SSL_read_ex(ssl_.get(), chunk.data(), chunk.size(), &got) == 1) {
        plain.append(chunk.data(), got);
        continue;
      }
      if (SSL_get_error(ssl_.get(), 0) != SSL_ERROR_WANT_READ) {
        failureReason_ = ERR_GET_REASON(ERR_peek_last_error());
        break;
      }
      if (!co_await readMore()) break;
    }
    co_return plain;
  }

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  std::string drain() {
    std::string bytes;
    char buffer[4096];
    int n = 0;
    while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
  }
  asio::awaitable<bool> readMore() {
    std::vector<char> buffer(65536);
    auto [error, n] = co_await socket_.async_read_some(asio::buffer(buffer), kNoThrow);
    if (error) co_return false;
    BIO_write(in_, buffer.data(), static_cast<int>(n));
    co_return true;
  }

  asio::ip::tcp::socket socket_;
  TlsClientContext::SslPtr ssl_;
  BIO* in_ = nullptr;   // owned by the SSL object
  BIO* out_ = nullptr;  // owned by the SSL object
  int failureReason_ = 0;
};

// A connected pair on `side.io`: the engine's stream after its handshake, and the server.
struct Pair {
  std::unique_ptr<TlsStream> client;
  std::unique_ptr<SealingServer> server;
};

struct ServerHandshake {
  bool done = false;
  bool ok = false;
};

asio::awaitable<void> serverHandshake(SealingServer& server, ServerHandshake& out) {
  out.ok = co_await server.handshake();
  out.done = true;
}

asio::awaitable<void> connectPair(TrojanServerSide& side, Pair& pair, boost::system::error_code& ec,
                                  int highestServerVersion = 0) {
  auto context = std::make_shared<TlsClientContext>(
      TlsClientSettings{"trojan.orvan.test", side.pki.file("ca.pem"), {}});
  asio::ip::tcp::socket socket(side.io);
  std::tie(ec) = co_await socket.async_connect(side.acceptor.local_endpoint(), kNoThrow);
  if (ec) co_return;
  auto [acceptError, accepted] = co_await side.acceptor.async_accept(kNoThrow);
  if ((ec = acceptError)) co_return;
  pair.server = std::make_unique<SealingServer>(side.serverTls.native_handle(), std::move(accepted),
                                                highestServerVersion);
  pair.client = std::make_unique<TlsStream>(context, std::move(socket));
  ServerHandshake server;
  asio::co_spawn(side.io, serverHandshake(*pair.server, server), asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  co_await pair.client->handshake(deadline, ec);
  asio::steady_timer wait(side.io);
  for (int i = 0; i < 10000 && !ec && !server.done; ++i) {
    wait.expires_after(std::chrono::milliseconds(1));
    co_await wait.async_wait(kNoThrow);
  }
  if (!ec && !server.ok) ec = asio::error::connection_aborted;
}

// How a reader takes the stream's bytes after each wait.
enum class Reading {
  Waiting,  // one readSome
  AtHand,   // readReady until it would block, as the relay does
};

// Reads through the stream (wait, then read into a buffer of `bufferSize`) until `want`
// bytes or an error; the error is returned in `ec`.
asio::awaitable<std::string> readThrough(TlsStream& stream, std::size_t bufferSize,
                                         std::size_t want, boost::system::error_code& ec,
                                         Reading reading = Reading::Waiting) {
  std::string got;
  std::vector<char> buffer(bufferSize);
  while (got.size() < want) {
    co_await stream.waitReadable(ec);
    if (ec) break;
    if (reading == Reading::Waiting) {
      const std::size_t n = co_await stream.readSome(asio::buffer(buffer), ec);
      got.append(buffer.data(), n);
      if (ec) break;
      continue;
    }
    for (;;) {
      const std::size_t n = stream.readReady(asio::buffer(buffer), ec);
      got.append(buffer.data(), n);
      if (ec) break;
    }
    if (ec == asio::error::would_block) {
      ec = {};
      continue;
    }
    break;
  }
  co_return got;
}

asio::awaitable<void> receiveInto(SealingServer& server, std::size_t size, std::string& out) {
  out = co_await server.receive(size);
}

// What one run of the records test saw.
struct Crossing {
  std::string received;
  std::string uploaded;
  boost::system::error_code setupError;
  boost::system::error_code readError;
  boost::system::error_code writeError;
  bool finished = false;
};

asio::awaitable<void> crossBothWays(TrojanServerSide& side, const std::string& download,
                                    const std::string& upload, std::vector<std::size_t> pieces,
                                    std::size_t readBuffer, Reading reading, Crossing& out) {
  Pair pair;
  co_await connectPair(side, pair, out.setupError);
  if (out.setupError) co_return;
  // The byte-by-byte case cuts only the first records that finely: enough to split headers
  // and bodies everywhere without a quarter of a million writes.
  const std::string sealed = pair.server->seal(download);
  const std::size_t fine = pieces[0] == 1 ? 40000 : 0;
  const std::vector<std::size_t> whole{std::size_t{1} << 30};
  co_await pair.server->send(sealed.substr(0, fine), pieces);
  co_await pair.server->send(sealed.substr(fine), whole);
  out.received =
      co_await readThrough(*pair.client, readBuffer, download.size(), out.readError, reading);
  // The client's chunk goes as many records; the server reads while it is sent.
  SealingServer& server = *pair.server;
  const std::size_t want = upload.size();
  asio::co_spawn(side.io, receiveInto(server, want, out.uploaded), asio::detached);
  co_await pair.client->writeAll(asio::buffer(upload), out.writeError);
  asio::steady_timer wait(side.io);
  for (int i = 0; i < 10000 && out.uploaded.size() < upload.size(); ++i) {
    wait.expires_after(std::chrono::milliseconds(1));
    co_await wait.async_wait(kNoThrow);
  }
  pair.client->close();
  out.finished = true;
}

TEST(TlsStreamRecords, ArriveIntactAndInOrderHoweverTheBytesAreCut) {
  TrojanServerSide side;
  ASSERT_TRUE(side.pki.ok());
  const std::string download = pattern(200 * 1024);     // a dozen records
  const std::string upload = pattern(300 * 1024 + 13);  // several of the relay's chunks
  struct Case {
    const char* what;
    std::vector<std::size_t> pieces;  // how the server's records are cut on the wire
    std::size_t readBuffer;           // the reader's buffer
    Reading reading;
  };
  const std::vector<Case> cases{
      {"whole records at once, relay-sized buffer",
       {std::size_t{1} << 30},
       65536,
       Reading::Waiting},
      {"byte by byte, relay-sized buffer", {1}, 65536, Reading::Waiting},
      {"odd pieces straddling records, relay-sized buffer",
       {7, 16389, 3, 30011, 4099},
       65536,
       Reading::Waiting},
      {"odd pieces, a buffer smaller than a record",
       {7, 16389, 3, 30011, 4099},
       1000,
       Reading::Waiting},
      {"whole records at once, read at hand", {std::size_t{1} << 30}, 65536, Reading::AtHand},
      {"byte by byte, read at hand", {1}, 65536, Reading::AtHand},
      {"odd pieces straddling records, read at hand",
       {7, 16389, 3, 30011, 4099},
       65536,
       Reading::AtHand},
      {"odd pieces, read at hand into a buffer smaller than a record",
       {7, 16389, 3, 30011, 4099},
       1000,
       Reading::AtHand},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Crossing run;
    asio::co_spawn(side.io,
                   crossBothWays(side, download, upload, c.pieces, c.readBuffer, c.reading, run),
                   asio::detached);
    side.io.restart();
    side.io.run_for(std::chrono::seconds(30));
    ASSERT_FALSE(run.setupError) << run.setupError.message();
    EXPECT_TRUE(run.finished);
    EXPECT_FALSE(run.readError) << run.readError.message();
    EXPECT_FALSE(run.writeError) << run.writeError.message();
    EXPECT_EQ(run.received.size(), download.size());
    EXPECT_TRUE(run.received == download);
    EXPECT_EQ(run.uploaded.size(), upload.size());
    EXPECT_TRUE(run.uploaded == upload);
  }
}

enum class End { TcpBetweenRecords, CloseNotify, InsideHeader, InsideBody };

struct Ending {
  std::string received;
  boost::system::error_code setupError;
  boost::system::error_code readError;
};

asio::awaitable<void> endAfterOneRecord(TrojanServerSide& side, End end, std::size_t readBuffer,
                                        Reading reading, const std::string& first,
                                        const std::string& second, Ending& out) {
  Pair pair;
  co_await connectPair(side, pair, out.setupError);
  if (out.setupError) co_return;
  std::string wire = pair.server->seal(first);
  // Sealed only where it goes out: a record sealed and never sent would leave the close
  // alert under a sequence number the client does not expect.
  const std::string next = end == End::CloseNotify ? "" : pair.server->seal(second);
  switch (end) {
    case End::TcpBetweenRecords:
      break;
    case End::CloseNotify:
      wire += pair.server->closeNotify();
      break;
    case End::InsideHeader:
      wire += next.substr(0, 3);
      break;
    case End::InsideBody:
      wire += next.substr(0, next.size() / 2);
      break;
  }
  const std::vector<std::size_t> whole{std::size_t{1} << 30};
  co_await pair.server->send(wire, whole);
  boost::system::error_code ignored;
  pair.server->socket().shutdown(asio::socket_base::shutdown_send, ignored);
  out.received = co_await readThrough(*pair.client, readBuffer, 1 << 20, out.readError, reading);
  pair.client->close();
}

// The server's data ends cleanly between records (a TCP end or a close_notify); an end
// inside a record is a fault, and the record's part that came is never delivered.
TEST(TlsStreamRecords, AnEndInsideARecordIsAnErrorAndDeliversNothingOfIt) {
  TrojanServerSide side;
  ASSERT_TRUE(side.pki.ok());
  struct Case {
    const char* what;
    End end;
    bool clean;
  };
  const std::vector<Case> cases{
      {"TCP end between records", End::TcpBetweenRecords, true},
      {"close_notify", End::CloseNotify, true},
      {"TCP end inside a header", End::InsideHeader, false},
      {"TCP end inside a body", End::InsideBody, false},
  };
  const std::string first(1000, 'a');
  const std::string second(3000, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [readBuffer, reading] : {std::pair{std::size_t{65536}, Reading::Waiting},
                                              std::pair{std::size_t{100}, Reading::Waiting},
                                              std::pair{std::size_t{65536}, Reading::AtHand},
                                              std::pair{std::size_t{100}, Reading::AtHand}}) {
      SCOPED_TRACE(readBuffer);
      SCOPED_TRACE(reading == Reading::AtHand ? "read at hand" : "read waiting");
      Ending run;
      asio::co_spawn(side.io,
                     endAfterOneRecord(side, c.end, readBuffer, reading, first, second, run),
                     asio::detached);
      side.io.restart();
      side.io.run_for(std::chrono::seconds(20));
      ASSERT_FALSE(run.setupError) << run.setupError.message();
      EXPECT_EQ(run.received, first);
      if (c.clean) {
        EXPECT_EQ(run.readError, asio::error::eof) << run.readError.message();
      } else {
        EXPECT_EQ(run.readError, asio::ssl::error::stream_truncated) << run.readError.message();
      }
    }
  }
}

struct Renegotiation {
  boost::system::error_code setupError;
  boost::system::error_code writeBefore;
  boost::system::error_code writeAfter;
  std::string uploadedBefore;
  int serverFailure = 0;
  bool finished = false;
};

asio::awaitable<void> readUntilError(TlsStream& stream) {
  boost::system::error_code ignored;
  co_await readThrough(stream, 65536, std::size_t{1} << 40, ignored);
}

asio::awaitable<void> uploadAcrossAHelloRequest(TrojanServerSide& side, Renegotiation& out) {
  Pair pair;
  co_await connectPair(side, pair, out.setupError, TLS1_2_VERSION);
  if (out.setupError) co_return;
  // The tunnel reads all along, as a relay does: that is where the HelloRequest lands.
  asio::co_spawn(side.io, readUntilError(*pair.client), asio::detached);
  const std::string before = pattern(64 * 1024);
  co_await pair.client->writeAll(asio::buffer(before), out.writeBefore);
  out.uploadedBefore = co_await pair.server->receive(before.size());

  const std::string helloRequest = pair.server->helloRequest();
  const std::vector<std::size_t> whole{std::size_t{1} << 30};
  co_await pair.server->send(helloRequest, whole);
  asio::steady_timer wait(side.io);
  wait.expires_after(std::chrono::milliseconds(200));  // for the reader to take it in
  co_await wait.async_wait(kNoThrow);
  const std::string after = pattern(64 * 1024 + 5);
  co_await pair.client->writeAll(asio::buffer(after), out.writeAfter);
  co_await pair.server->receive(after.size());
  out.serverFailure = pair.server->failureReason();
  pair.client->close();
  out.finished = true;
}

// A server that asks for a new handshake mid-upload is refused with a no_renegotiation
// alert, and the upload goes on writing: a handshake the tunnel never wanted must not
// leave a write waiting for the server's half of it. (An OpenSSL server ends the
// connection itself once refused; others go on.)
TEST(TlsStreamRenegotiation, AHelloRequestIsRefusedAndWritesGoOn) {
  TrojanServerSide side;
  ASSERT_TRUE(side.pki.ok());
  Renegotiation run;
  asio::co_spawn(side.io, uploadAcrossAHelloRequest(side, run), asio::detached);
  side.io.run_for(std::chrono::seconds(20));
  ASSERT_FALSE(run.setupError) << run.setupError.message();
  ASSERT_TRUE(run.finished);
  EXPECT_FALSE(run.writeBefore) << run.writeBefore.message();
  EXPECT_EQ(run.uploadedBefore, pattern(64 * 1024));
  EXPECT_FALSE(run.writeAfter) << run.writeAfter.message();
  EXPECT_EQ(run.serverFailure, SSL_R_NO_RENEGOTIATION);
}

TEST(TlsClientContext, RefusesRenegotiationAndCompression) {
  TlsClientContext context(TlsClientSettings{"trojan.orvan.test", {}, {}});
  const auto options = SSL_CTX_get_options(context.native());
  EXPECT_EQ(options & SSL_OP_NO_RENEGOTIATION, SSL_OP_NO_RENEGOTIATION);
  EXPECT_EQ(options & SSL_OP_NO_COMPRESSION, SSL_OP_NO_COMPRESSION);
}

}  // namespace
}  // namespace orvan::engine
