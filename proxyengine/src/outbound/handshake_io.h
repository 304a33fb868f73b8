// Reads and writes of a handshake, each bounded by the handshake deadline.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

namespace orvan::engine {

boost::asio::awaitable<void> writeWithin(boost::asio::ip::tcp::socket& socket,
                                         boost::asio::const_buffer data,
                                         std::chrono::steady_clock::time_point deadline,
                                         boost::system::error_code& ec);

boost::asio::awaitable<void> readExactlyWithin(boost::asio::ip::tcp::socket& socket,
                                               boost::asio::mutable_buffer data,
                                               std::chrono::steady_clock::time_point deadline,
                                               boost::system::error_code& ec);

// Reads until `delimiter` (or `limit` bytes); returns the size of the part that ends with
// the delimiter. `buffer` may hold more bytes than that.
boost::asio::awaitable<std::size_t> readUntilWithin(boost::asio::ip::tcp::socket& socket,
                                                    std::string& buffer, std::string_view delimiter,
                                                    std::size_t limit,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    boost::system::error_code& ec);

// Appends whatever arrives next (at least one byte) to `buffer`, refusing to grow it past
// `limit`.
boost::asio::awaitable<void> readSomeWithin(boost::asio::ip::tcp::socket& socket,
                                            std::string& buffer, std::size_t limit,
                                            std::chrono::steady_clock::time_point deadline,
                                            boost::system::error_code& ec);

// The same for a wait that may last (a kept-alive client between two requests, a new one
// before its first byte): an empty `buffer` gives its memory back and takes room again
// only once bytes have arrived, so thousands of waiting clients hold no read space.
boost::asio::awaitable<void> readSomeOnceReadable(boost::asio::ip::tcp::socket& socket,
                                                  std::string& buffer, std::size_t limit,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  boost::system::error_code& ec);

}  // namespace orvan::engine
