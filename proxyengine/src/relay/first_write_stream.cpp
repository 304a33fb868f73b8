#include "relay/first_write_stream.h"

#include "relay/deadline.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

FirstWriteStream::FirstWriteStream(std::unique_ptr<Stream> inner, std::string header,
                                   std::size_t firstWriteLimit,
                                   const asio::any_io_executor& executor)
    : inner_(std::move(inner)),
      header_(std::move(header)),
      firstWriteLimit_(firstWriteLimit),
      headerSettled_(executor, Clock::time_point::max()) {
  if (header_.empty()) settleHeader({});
}

void FirstWriteStream::settleHeader(const boost::system::error_code& ec) {
  headerState_ = HeaderState::Sent;
  headerError_ = ec;
  std::string().swap(header_);
  headerSettled_.expires_at(Clock::time_point{});  // the clock's epoch: long past
}

asio::awaitable<void> FirstWriteStream::untilHeaderSettled() {
  while (headerState_ == HeaderState::Sending) co_await headerSettled_.async_wait(kNoThrow);
}

asio::awaitable<void> FirstWriteStream::sendHeader(asio::const_buffer firstData, std::size_t& taken,
                                                   boost::system::error_code& ec) {
  headerState_ = HeaderState::Sending;
  taken = std::min(firstData.size(), firstWriteLimit_ - std::min(firstWriteLimit_, header_.size()));
  header_.append(static_cast<const char*>(firstData.data()), taken);
  co_await inner_->writeAll(asio::buffer(header_), ec);
  settleHeader(ec);
}

asio::awaitable<void> FirstWriteStream::headerSentOrAlone(boost::system::error_code& ec) {
  if (headerState_ == HeaderState::Pending) {
    co_await withDeadline(headerSettled_.async_wait(kNoThrow), Clock::now() + kHeaderGrace);
    if (headerState_ == HeaderState::Pending) {
      std::size_t taken = 0;
      co_await sendHeader(asio::const_buffer(), taken, ec);
      co_return;
    }
  }
  co_await untilHeaderSettled();
  ec = headerError_;
}

asio::awaitable<void> FirstWriteStream::waitReadable(boost::system::error_code& ec) {
  if (headerState_ != HeaderState::Sent) {
    co_await headerSentOrAlone(ec);
    if (ec) co_return;
  }
  co_await inner_->waitReadable(ec);
}

asio::awaitable<std::size_t> FirstWriteStream::readSome(asio::mutable_buffer buffer,
                                                        boost::system::error_code& ec) {
  if (headerState_ != HeaderState::Sent) {
    co_await headerSentOrAlone(ec);
    if (ec) co_return 0;
  }
  co_return co_await inner_->readSome(buffer, ec);
}

std::size_t FirstWriteStream::readReady(asio::mutable_buffer buffer,
                                        boost::system::error_code& ec) {
  // Until the header is out nothing can have come back; a wait sends it if need be.
  if (headerState_ != HeaderState::Sent) {
    ec = asio::error::would_block;
    return 0;
  }
  return inner_->readReady(buffer, ec);
}

asio::awaitable<void> FirstWriteStream::writeAll(asio::const_buffer buffer,
                                                 boost::system::error_code& ec) {
  co_await untilHeaderSettled();
  if (headerState_ == HeaderState::Pending) {
    std::size_t taken = 0;
    co_await sendHeader(buffer, taken, ec);
    if (ec) co_return;
    buffer += taken;
  } else if (headerError_) {
    ec = headerError_;
    co_return;
  }
  if (buffer.size() == 0) co_return;
  co_await inner_->writeAll(buffer, ec);
}

void FirstWriteStream::shutdownSend() { inner_->shutdownSend(); }

asio::awaitable<void> FirstWriteStream::finishSending() {
  // A client that ends before a byte of its own still asked for its target (one that
  // speaks first): the header goes out alone before the end, or the server would never
  // learn where to connect.
  co_await untilHeaderSettled();
  if (headerState_ == HeaderState::Pending) {
    std::size_t taken = 0;
    boost::system::error_code ec;
    co_await sendHeader(asio::const_buffer(), taken, ec);
  }
  inner_->shutdownSend();
}

void FirstWriteStream::close() {
  inner_->close();
  abandonHeader();
}

void FirstWriteStream::reset() {
  inner_->reset();
  abandonHeader();
}

void FirstWriteStream::abandonHeader() {
  if (headerState_ == HeaderState::Sending) return;  // the failing write settles it
  if (headerState_ == HeaderState::Pending) settleHeader(asio::error::operation_aborted);
}

}  // namespace orvan::engine
