#include "outbound/handshake_io.h"

#include "relay/deadline.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orvan::engine {

namespace asio = boost::asio;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> writeWithin(asio::ip::tcp::socket& socket, asio::const_buffer data,
                                  std::chrono::steady_clock::time_point deadline,
                                  boost::system::error_code& ec) {
  co_await transferWithin(asio::async_write(socket, data, kNoThrow), deadline, ec);
}

asio::awaitable<void> readExactlyWithin(asio::ip::tcp::socket& socket, asio::mutable_buffer data,
                                        std::chrono::steady_clock::time_point deadline,
                                        boost::system::error_code& ec) {
  co_await transferWithin(asio::async_read(socket, data, kNoThrow), deadline, ec);
}

asio::awaitable<std::size_t> readUntilWithin(asio::ip::tcp::socket& socket, std::string& buffer,
                                             std::string_view delimiter, std::size_t limit,
                                             std::chrono::steady_clock::time_point deadline,
                                             boost::system::error_code& ec) {
  co_return co_await transferWithin(
      asio::async_read_until(socket, asio::dynamic_buffer(buffer, limit), delimiter, kNoThrow),
      deadline, ec);
}

asio::awaitable<void> readSomeWithin(asio::ip::tcp::socket& socket, std::string& buffer,
                                     std::size_t limit,
                                     std::chrono::steady_clock::time_point deadline,
                                     boost::system::error_code& ec) {
  if (buffer.size() >= limit) {
    ec = asio::error::message_size;
    co_return;
  }
  const std::size_t old = buffer.size();
  buffer.resize(std::min(limit, old + 16384));
  const std::size_t n = co_await transferWithin(
      socket.async_read_some(asio::buffer(buffer.data() + old, buffer.size() - old), kNoThrow),
      deadline, ec);
  buffer.resize(old + n);
}

asio::awaitable<void> readSomeOnceReadable(asio::ip::tcp::socket& socket, std::string& buffer,
                                           std::size_t limit,
                                           std::chrono::steady_clock::time_point deadline,
                                           boost::system::error_code& ec) {
  if (buffer.empty()) {
    std::string().swap(buffer);
    auto waited = co_await withDeadline(
        socket.async_wait(asio::ip::tcp::socket::wait_read, kNoThrow), deadline);
    if (!waited) {
      ec = asio::error::timed_out;
      co_return;
    }
    ec = std::get<0>(*waited);
    if (ec) co_return;
  }
  co_await readSomeWithin(socket, buffer, limit, deadline, ec);
}

}  // namespace orvan::engine
