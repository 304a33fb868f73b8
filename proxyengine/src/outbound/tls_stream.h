// A Stream over TLS, for upstreams that speak their own protocol inside the tunnel (their
// request goes first through a FirstWriteStream around this one).
//
// OpenSSL never touches the socket: a BIO of ours hands it the ciphertext this stream read
// and collects what it writes. That is what lets a read take in as many records as one
// system call brings and decrypt them all into the caller's buffer, and a write seal a whole
// chunk into records sent with one call. Between reads and writes the tunnel holds no record
// buffer of its own, and OpenSSL releases its own (SSL_MODE_RELEASE_BUFFERS).
#pragma once

#include "outbound/tls_client_context.h"
#include "relay/stream.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvan::engine {

class TlsStream final : public Stream {
 public:
  // The most plaintext one TLS record carries.
  static constexpr std::size_t kRecordPayload = 16384;
  // The most bytes one record takes on the wire: header, payload and the largest expansion.
  static constexpr std::size_t kRecordCiphertext = 5 + kRecordPayload + 256;

  TlsStream(std::shared_ptr<TlsClientContext> context, boost::asio::ip::tcp::socket socket);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Must complete before any other call.
  boost::asio::awaitable<void> handshake(std::chrono::steady_clock::time_point deadline,
                                         boost::system::error_code& ec);
  // Whether the handshake resumed an earlier session.
  bool resumed() const;

  boost::asio::awaitable<void> waitReadable(boost::system::error_code& ec) override;
  boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer buffer,
                                               boost::system::error_code& ec) override;
  // What OpenSSL holds and the socket has already, decrypted without waiting.
  std::size_t readReady(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) override;
  boost::asio::awaitable<void> writeAll(boost::asio::const_buffer buffer,
                                        boost::system::error_code& ec) override;
  void shutdownSend() override;
  void close() override;
  void reset() override;

 private:
  static const BIO_METHOD* bioMethod();
  static int bioRead(BIO* bio, char* data, int size);
  static int bioWrite(BIO* bio, const char* data, int size);
  static long bioControl(BIO* bio, int command, long number, void* pointer);

  // Where the ciphertext OpenSSL has taken stands in its records, followed from the bytes
  // themselves: a server's end of the TCP stream is only clean between records.
  struct RecordFraming {
    std::array<std::uint8_t, 5> header{};
    std::size_t headerHave = 0;
    std::size_t bodyLeft = 0;
    std::size_t taken = 0;  // of the current record
    void consume(const std::byte* data, std::size_t size);
    bool atBoundary() const { return headerHave == 0 && bodyLeft == 0; }
  };

  boost::asio::awaitable<boost::system::error_code> driveHandshake();
  // Decrypts the ciphertext at hand into `out` until OpenSSL wants more or `out` is full.
  std::size_t decrypt(std::byte* out, std::size_t size, boost::system::error_code& ec);
  // Reads and decrypts what is at hand without waiting: plaintext OpenSSL holds, records
  // kept from before, what the socket has. `blocked` is set when the socket had nothing.
  std::size_t readAtHand(std::byte* out, std::size_t size, bool& blocked,
                         boost::system::error_code& ec);
  // Sends what reading sealed (an answer the server asked for), as far as the socket takes
  // it at once; the rest goes with the next flush.
  void flushAtOnce();
  // Before a wait for the server: OpenSSL's record buffers go back (SSL_MODE_RELEASE_BUFFERS
  // returns them only after a record of data, not after a read that found nothing or a
  // session ticket), so a tunnel that waits holds none.
  void releaseIdleBuffers();
  // One socket read: at once when bytes are waiting, else by waiting for them when
  // `mayWait`, else nothing (`wouldBlock` set).
  boost::asio::awaitable<std::size_t> receive(boost::asio::mutable_buffer space, bool mayWait,
                                              bool& wouldBlock, boost::system::error_code& ec);
  // Sends every sealed byte, including any that arrive while it sends.
  boost::asio::awaitable<void> flush(boost::system::error_code& ec);
  boost::asio::awaitable<void> untilNotSending(boost::system::error_code& ec);
  // Until the reading side has handed OpenSSL more of the server's bytes.
  boost::asio::awaitable<void> untilReadProgress(boost::system::error_code& ec);
  // Keeps ciphertext OpenSSL has not taken yet beyond the buffer it was read into.
  void keepUnread();
  void dropUnread();
  bool holdsWholeRecord() const;
  boost::system::error_code endOfStream(boost::system::error_code readError) const;

  // Declared first so the SSL object, which refers to the context, goes before it.
  std::shared_ptr<TlsClientContext> context_;
  boost::asio::ip::tcp::socket socket_;
  TlsClientContext::SslPtr ssl_;
  boost::system::error_code setupError_;

  // Ciphertext read but not yet taken by OpenSSL: a view into the buffer it was read into
  // (the caller's, during a read), or into `unread_` once the read returns.
  const std::byte* in_ = nullptr;
  std::size_t inSize_ = 0;
  std::vector<std::byte> unread_;
  RecordFraming framing_;
  // Records sealed and not yet handed to the socket.
  std::vector<std::byte> sealed_;
  bool sending_ = false;
  bool closed_ = false;
  bool readEnded_ = false;
  bool delivered_ = false;  // some plaintext has been read
  // The last socket read took less than it asked for: the socket had nothing more then, and
  // a read before the next wait would find nothing (the wait re-arms the socket with the
  // reactor, which reports bytes that came meanwhile).
  bool drained_ = false;
  // An error met after a read had already produced bytes: reported by the next read.
  boost::system::error_code deferred_;
  // Never expires on its own; cancelled when a send ends, to wake a writer waiting for it.
  boost::asio::steady_timer sendDone_;
  // Never expires on its own; cancelled when a read has fed OpenSSL, to wake a writer
  // that OpenSSL told to wait for the server.
  boost::asio::steady_timer readProgress_;
};

}  // namespace orvan::engine
