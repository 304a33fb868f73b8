#include "outbound/tls_stream.h"

#include "relay/deadline.h"
#include "relay/tcp_stream.h"

#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <climits>
#include <cstring>

namespace orvan::engine {

namespace asio = boost::asio;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

namespace {

// A record's header: content type, version, and the length of what follows.
constexpr std::size_t kRecordHeader = 5;
// The longest record a TLS 1.2 server may send: payload plus 2 048 bytes of expansion.
constexpr std::size_t kLargestRecord = kRecordHeader + TlsStream::kRecordPayload + 2048;
// What sealing adds to a record, at most, for the ciphers a client offers today; only a
// guess for reserving room, never a limit.
constexpr std::size_t kRecordExpansion = 64;
// A read with less room than this left in the caller's buffer would bring too little to
// be worth its system call; the next read starts with the whole buffer again.
constexpr std::size_t kLeastWorthReading = 4096;

// The reason OpenSSL gave for a failed call; `sslError` is SSL_get_error's answer.
boost::system::error_code failure(int sslError) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) return {static_cast<int>(code), asio::error::get_ssl_category()};
  if (sslError == SSL_ERROR_SYSCALL) return asio::error::connection_reset;
  return asio::ssl::error::unexpected_result;
}

}  // namespace

// ---------------------------------------------------------------- the BIO OpenSSL sees

const BIO_METHOD* TlsStream::bioMethod() {
  // Made once and never freed: a host process may exit while tunnels are open, and the
  // engine (a static of the C interface) ends them after every static made later than it
  // is gone; the method must outlive the last BIO that uses it, which a static freed at
  // exit would not.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvan tls stream");
    if (made != nullptr) {
      BIO_meth_set_read(made, &TlsStream::bioRead);
      BIO_meth_set_write(made, &TlsStream::bioWrite);
      BIO_meth_set_ctrl(made, &TlsStream::bioControl);
    }
    return made;
  }();
  return method;
}

int TlsStream::bioRead(BIO* bio, char* data, int size) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (self->inSize_ == 0) {
    // Not an end: OpenSSL asks again once the stream has read more.
    BIO_set_retry_read(bio);
    return -1;
  }
  const std::size_t n = std::min(self->inSize_, static_cast<std::size_t>(std::max(size, 0)));
  std::memcpy(data, self->in_, n);
  self->framing_.consume(self->in_, n);
  self->in_ += n;
  self->inSize_ -= n;
  return static_cast<int>(n);
}

int TlsStream::bioWrite(BIO* bio, const char* data, int size) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  self->sealed_.insert(self->sealed_.end(), bytes, bytes + std::max(size, 0));
  return size;
}

long TlsStream::bioControl(BIO*, int command, long, void*) {
  // Sealed bytes go out when the stream sends them: a flush has nothing to do. Everything
  // else (kernel TLS, datagram settings, pending counts) does not apply.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

void TlsStream::RecordFraming::consume(const std::byte* data, std::size_t size) {
  while (size > 0) {
    if (bodyLeft > 0) {
      const std::size_t n = std::min(bodyLeft, size);
      bodyLeft -= n;
      taken = bodyLeft == 0 ? 0 : taken + n;
      data += n;
      size -= n;
      continue;
    }
    header[headerHave++] = static_cast<std::uint8_t>(*data++);
    --size;
    ++taken;
    if (headerHave == kRecordHeader) {
      bodyLeft = static_cast<std::size_t>(header[3]) << 8 | header[4];
      headerHave = 0;
      if (bodyLeft == 0) taken = 0;
    }
  }
}

// ---------------------------------------------------------------- the stream

TlsStream::TlsStream(std::shared_ptr<TlsClientContext> context, asio::ip::tcp::socket socket)
    : context_(std::move(context)),
      socket_(std::move(socket)),
      sendDone_(socket_.get_executor(), Clock::time_point::max()),
      readProgress_(socket_.get_executor(), Clock::time_point::max()) {
  boost::system::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  // Reads and writes try the socket at once and wait only when it has nothing to give or
  // no room to take.
  socket_.non_blocking(true, ignored);
  ssl_ = context_->newConnection(setupError_);
  if (!ssl_) return;
  const BIO_METHOD* method = bioMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    setupError_ = failure(SSL_ERROR_SSL);
    ssl_.reset();
    return;
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_.get(), bio, bio);  // one BIO both ways: the SSL object takes its reference
}

TlsStream::~TlsStream() = default;

bool TlsStream::resumed() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

asio::awaitable<void> TlsStream::handshake(Clock::time_point deadline,
                                           boost::system::error_code& ec) {
  if (!ssl_) {
    ec = setupError_;
    co_return;
  }
  auto outcome = co_await withDeadline(driveHandshake(), deadline);
  if (!outcome) {
    dropUnread();
    ec = asio::error::timed_out;
    co_return;
  }
  ec = *outcome;
}

asio::awaitable<boost::system::error_code> TlsStream::driveHandshake() {
  // A deadline that passes cancels this: the reads and writes then end with an error
  // code, and the loop returns it, instead of an exception at the next co_await.
  co_await asio::this_coro::throw_if_cancelled(false);
  std::vector<std::byte> buffer(kRecordCiphertext);
  boost::system::error_code ec;
  for (;;) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
    if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ) {
      ec = failure(error);
      dropUnread();
      // The alert that says why, if the server still listens.
      boost::system::error_code ignored;
      co_await flush(ignored);
      co_return ec;
    }
    co_await flush(ec);
    if (!ec && error == SSL_ERROR_NONE) {
      // Records that came with the last flight (the server's first bytes) stay for the
      // first read.
      keepUnread();
      co_return ec;
    }
    if (ec) break;
    bool blocked = false;
    const std::size_t n = co_await receive(asio::buffer(buffer), true, blocked, ec);
    if (ec) break;
    in_ = buffer.data();
    inSize_ = n;
  }
  dropUnread();
  co_return ec;
}

std::size_t TlsStream::decrypt(std::byte* out, std::size_t size, boost::system::error_code& ec) {
  std::size_t total = 0;
  while (total < size) {
    // Nothing to hand OpenSSL and nothing inside it: asking anyway would only make it take a
    // record buffer, which it would keep while the tunnel waits.
    if (inSize_ == 0 && framing_.atBoundary() && SSL_pending(ssl_.get()) == 0) break;
    std::size_t got = 0;
    ERR_clear_error();
    const int result = SSL_read_ex(ssl_.get(), out + total, size - total, &got);
    if (result == 1) {
      total += got;
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ) break;
    if (error == SSL_ERROR_ZERO_RETURN) {
      // close_notify: the server's data ends here.
      readEnded_ = true;
      ec = asio::error::eof;
    } else {
      ec = failure(error);
    }
    break;
  }
  return total;
}

asio::awaitable<std::size_t> TlsStream::receive(asio::mutable_buffer space, bool mayWait,
                                                bool& blocked, boost::system::error_code& ec) {
  blocked = false;
  ec = {};
  const std::size_t n = socket_.read_some(space, ec);
  if (!wouldBlock(ec)) co_return n;
  ec = {};
  if (!mayWait) {
    blocked = true;
    co_return 0;
  }
  auto [error, m] = co_await socket_.async_read_some(space, kNoThrow);
  ec = error;
  co_return m;
}

asio::awaitable<void> TlsStream::waitReadable(boost::system::error_code& ec) {
  ec = {};
  // Whatever the next read would report without the socket: an error, the end, or
  // plaintext OpenSSL holds.
  if (!ssl_ || deferred_ || readEnded_) co_return;
  if (SSL_pending(ssl_.get()) > 0) co_return;
  if (!sealed_.empty() && !sending_) {
    // An answer a read without waiting sealed but could not send whole.
    boost::system::error_code ignored;
    co_await flush(ignored);
  }
  if (delivered_) {
    if (holdsWholeRecord()) co_return;
    releaseIdleBuffers();
    drained_ = false;
    std::tie(ec) = co_await socket_.async_wait(asio::socket_base::wait_read, kNoThrow);
    co_return;
  }
  // Before the first plaintext, the server sends records that carry none (session
  // tickets), often with nothing after them for as long as the target stays quiet. They
  // are taken here, so that such a tunnel waits in front of its read, holding no reader's
  // buffer, instead of inside it.
  std::vector<std::byte> own;
  for (;;) {
    if (inSize_ == 0) {
      // Neither this read's buffer nor OpenSSL's stays with a tunnel while it waits.
      std::vector<std::byte>().swap(own);
      releaseIdleBuffers();
      drained_ = false;
      std::tie(ec) = co_await socket_.async_wait(asio::socket_base::wait_read, kNoThrow);
      if (ec) co_return;
      own.resize(kRecordCiphertext);
      bool blocked = false;
      boost::system::error_code readError;
      const std::size_t n = co_await receive(asio::buffer(own), false, blocked, readError);
      if (blocked) continue;
      if (readError) {
        deferred_ = endOfStream(readError);
        co_return;
      }
      in_ = own.data();
      inSize_ = n;
    }
    unsigned char probe = 0;
    std::size_t got = 0;
    ERR_clear_error();
    const int result = SSL_peek_ex(ssl_.get(), &probe, 1, &got);
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
    keepUnread();
    readProgress_.cancel();
    if (!sealed_.empty() && !sending_) {
      boost::system::error_code ignored;
      co_await flush(ignored);
    }
    if (error == SSL_ERROR_NONE) co_return;
    if (error == SSL_ERROR_ZERO_RETURN) {
      readEnded_ = true;
      co_return;
    }
    if (error != SSL_ERROR_WANT_READ) {
      deferred_ = failure(error);
      dropUnread();
      co_return;
    }
  }
}

boost::system::error_code TlsStream::endOfStream(boost::system::error_code readError) const {
  // The server's end: clean between records, a fault inside one, whose part already here
  // is never delivered.
  if (readError == asio::error::eof && (!framing_.atBoundary() || inSize_ > 0))
    return asio::ssl::error::stream_truncated;
  return readError;
}

std::size_t TlsStream::readAtHand(std::byte* out, std::size_t size, bool& blocked,
                                  boost::system::error_code& ec) {
  blocked = false;
  // First what is already here: plaintext inside OpenSSL, records kept from before.
  std::size_t produced = decrypt(out, size, ec);
  if (inSize_ == 0) dropUnread();

  // A buffer that holds two of the longest records takes the ciphertext itself and is decrypted in
  // place: OpenSSL copies each record out before it writes the record's plaintext, and a
  // record's plaintext is shorter than the record, so the plaintext written never reaches
  // ciphertext not yet taken. The part of a record OpenSSL already holds from an earlier
  // read counts too: the ciphertext lands that far past the plaintext's end, where the
  // record's plaintext cannot reach it. A smaller buffer gets a record-sized one of ours.
  const bool inPlace = size >= 2 * kLargestRecord;
  std::vector<std::byte> own;
  while (!ec && (produced == 0 || inPlace)) {
    if (drained_) {
      blocked = true;
      break;
    }
    asio::mutable_buffer space;
    if (inPlace) {
      const std::size_t start = produced + framing_.taken;
      if (start >= size || (produced > 0 && size - start < kLeastWorthReading)) break;
      space = asio::buffer(out + start, size - start);
    } else {
      own.resize(kRecordCiphertext);
      space = asio::buffer(own);
    }
    boost::system::error_code readError;
    const std::size_t n = socket_.read_some(space, readError);
    if (wouldBlock(readError)) {
      blocked = true;
      break;
    }
    if (readError) {
      ec = endOfStream(readError);
      break;
    }
    drained_ = n < space.size();
    in_ = static_cast<const std::byte*>(space.data());
    inSize_ = n;
    produced += decrypt(out + produced, size - produced, ec);
    if (ec) {
      dropUnread();
      break;
    }
    if (inSize_ > 0) {
      // The caller's buffer is full; the rest waits for the next read.
      keepUnread();
      break;
    }
  }
  if (produced > 0) delivered_ = true;
  if (produced > 0 && ec) deferred_ = std::exchange(ec, {});
  readProgress_.cancel();
  return produced;
}

void TlsStream::flushAtOnce() {
  if (sealed_.empty() || sending_) return;
  boost::system::error_code error;
  const std::size_t sent = socket_.write_some(asio::buffer(sealed_), error);
  if (!error) sealed_.erase(sealed_.begin(), sealed_.begin() + static_cast<std::ptrdiff_t>(sent));
  if (sealed_.empty()) std::vector<std::byte>().swap(sealed_);
}

void TlsStream::releaseIdleBuffers() {
  if (ssl_ && inSize_ == 0 && framing_.atBoundary() && SSL_pending(ssl_.get()) == 0)
    SSL_free_buffers(ssl_.get());
}

std::size_t TlsStream::readReady(asio::mutable_buffer buffer, boost::system::error_code& ec) {
  ec = {};
  if (!ssl_) {
    ec = setupError_;
    return 0;
  }
  if (deferred_) {
    ec = std::exchange(deferred_, {});
    return 0;
  }
  if (readEnded_) {
    ec = asio::error::eof;
    return 0;
  }
  if (buffer.size() == 0) return 0;
  bool blocked = false;
  const std::size_t produced =
      readAtHand(static_cast<std::byte*>(buffer.data()), buffer.size(), blocked, ec);
  // Reading may have called for an answer (a key update); it goes out now unless a write
  // is already sending, which then takes it along.
  flushAtOnce();
  if (produced == 0 && !ec) ec = asio::error::would_block;
  return produced;
}

asio::awaitable<std::size_t> TlsStream::readSome(asio::mutable_buffer buffer,
                                                 boost::system::error_code& ec) {
  for (;;) {
    const std::size_t produced = readReady(buffer, ec);
    if (ec != asio::error::would_block) {
      if (!sealed_.empty() && !sending_) {
        boost::system::error_code ignored;
        co_await flush(ignored);
      }
      co_return produced;
    }
    if (!sealed_.empty() && !sending_) {
      boost::system::error_code ignored;
      co_await flush(ignored);
    }
    releaseIdleBuffers();
    drained_ = false;
    std::tie(ec) = co_await socket_.async_wait(asio::socket_base::wait_read, kNoThrow);
    if (ec) co_return 0;
  }
}

asio::awaitable<void> TlsStream::writeAll(asio::const_buffer buffer,
                                          boost::system::error_code& ec) {
  ec = {};
  if (!ssl_) {
    ec = setupError_;
    co_return;
  }
  if (buffer.size() == 0) co_return;
  co_await untilNotSending(ec);
  if (ec) co_return;
  // The whole chunk is sealed into records here, then sent with one call.
  const std::size_t records = buffer.size() / kRecordPayload + 1;
  sealed_.reserve(sealed_.size() + buffer.size() + records * kRecordExpansion);
  for (;;) {
    std::size_t written = 0;
    ERR_clear_error();
    const int result = SSL_write_ex(ssl_.get(), buffer.data(), buffer.size(), &written);
    if (result == 1) break;
    const int error = SSL_get_error(ssl_.get(), result);
    if (error != SSL_ERROR_WANT_READ) {
      ec = failure(error);
      co_return;
    }
    // OpenSSL must hear from the server before it seals more (a handshake message under
    // way). What it wrote meanwhile goes out; the reading side takes the server's answer
    // in, and the same write is tried again.
    co_await flush(ec);
    if (!ec) co_await untilReadProgress(ec);
    if (ec) co_return;
  }
  co_await flush(ec);
}

asio::awaitable<void> TlsStream::untilReadProgress(boost::system::error_code& ec) {
  if (closed_) {
    ec = asio::error::operation_aborted;
    co_return;
  }
  if (readEnded_) {
    ec = asio::error::eof;
    co_return;
  }
  readProgress_.expires_at(Clock::time_point::max());
  co_await readProgress_.async_wait(kNoThrow);
  if (closed_) ec = asio::error::operation_aborted;
}

asio::awaitable<void> TlsStream::untilNotSending(boost::system::error_code& ec) {
  while (sending_ && !closed_) {
    sendDone_.expires_at(Clock::time_point::max());
    co_await sendDone_.async_wait(kNoThrow);
  }
  if (closed_) ec = asio::error::operation_aborted;
}

asio::awaitable<void> TlsStream::flush(boost::system::error_code& ec) {
  if (sending_) co_return;  // the send under way takes these bytes too
  sending_ = true;
  while (!sealed_.empty()) {
    std::vector<std::byte> batch;
    batch.swap(sealed_);
    boost::system::error_code error;
    std::size_t sent = socket_.write_some(asio::buffer(batch), error);
    if (wouldBlock(error)) {
      error = {};
      sent = 0;
    }
    if (!error && sent < batch.size()) {
      auto [late, n] = co_await asio::async_write(socket_, asio::buffer(batch) + sent, kNoThrow);
      error = late;
    }
    if (error) {
      ec = error;
      sealed_.clear();
      break;
    }
  }
  // An idle tunnel keeps no sealing buffer.
  std::vector<std::byte>().swap(sealed_);
  sending_ = false;
  sendDone_.cancel();
}

void TlsStream::keepUnread() {
  if (inSize_ == 0) {
    dropUnread();
    return;
  }
  const bool alreadyKept =
      !unread_.empty() && in_ >= unread_.data() && in_ < unread_.data() + unread_.size();
  if (alreadyKept) return;
  unread_.assign(in_, in_ + inSize_);
  in_ = unread_.data();
}

void TlsStream::dropUnread() {
  in_ = nullptr;
  inSize_ = 0;
  std::vector<std::byte>().swap(unread_);
}

bool TlsStream::holdsWholeRecord() const {
  // Kept bytes always start at a record boundary: they are what is left after OpenSSL
  // returned a whole record's plaintext.
  if (inSize_ < kRecordHeader) return false;
  const auto* header = reinterpret_cast<const std::uint8_t*>(in_);
  const std::size_t body = static_cast<std::size_t>(header[3]) << 8 | header[4];
  return kRecordHeader + body <= inSize_;
}

void TlsStream::shutdownSend() {
  // The end of the client's data travels as the end of the TCP stream: the server passes
  // that on to the target while the other direction goes on.
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void TlsStream::close() {
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
  sendDone_.cancel();
  readProgress_.cancel();
}

void TlsStream::reset() {
  closed_ = true;
  resetSocket(socket_);
  sendDone_.cancel();
}

}  // namespace orvan::engine
