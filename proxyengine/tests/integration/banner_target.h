// A target that speaks first, as a mail or FTP server greets: it takes one connection and
// sends a banner. Tests use it to see whether a tunnel reached the target even when the
// client itself sends nothing.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <future>
#include <string>

namespace orvan::test {

class BannerTarget {
 public:
  static constexpr const char* banner = "220 ready\r\n";

  BannerTarget()
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        greeted_(std::async(std::launch::async, [this] { return greetOne(); })) {}

  [[nodiscard]] unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // A SOCKS5 greeting without authentication and a CONNECT to this target, in one write.
  [[nodiscard]] std::string socks5Connect() const {
    std::string request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    request.push_back(static_cast<char>(port() >> 8));
    request.push_back(static_cast<char>(port() & 0xff));
    return request;
  }

  // Whether a connection arrived and was greeted; waits at most 5 s for it. Once only.
  bool reached() { return greeted_.get(); }

 private:
  bool greetOne() {
    // Waits (bounded) in poll() rather than in accept(), which nothing could wake if the
    // target is never reached.
    pollfd arrived{acceptor_.native_handle(), POLLIN, 0};
    if (::poll(&arrived, 1, 5000) != 1) return false;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket socket = acceptor_.accept(ec);
    if (!ec) boost::asio::write(socket, boost::asio::buffer(std::string(banner)), ec);
    return !ec;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::future<bool> greeted_;
};

}  // namespace orvan::test
