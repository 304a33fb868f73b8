// HTTPS on one loopback address: the TLS set-up, the accept loop and one coroutine per
// connection that reads requests, hands them to a RequestHandler and writes the answers.
// Bodies are capped and idle connections dropped, as a real backend's front end does.
#pragma once

#include "certificates.h"
#include "http_types.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>

namespace orvan::demo {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // The answer to `request`, or nothing to drop the connection without one.
  virtual boost::asio::awaitable<std::optional<Response>> handle(const Request& request) = 0;
};

// TLS 1.2 and later with the backend's server certificate.
boost::asio::ssl::context makeTlsContext(const CertificateFiles& files);

class TlsListener {
 public:
  // Bound and listening at once, so a port in use is reported here. Throws
  // std::system_error.
  TlsListener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
              boost::asio::ssl::context& tls);
  ~TlsListener();
  TlsListener(const TlsListener&) = delete;
  TlsListener& operator=(const TlsListener&) = delete;

  // Serves every connection with `handler`, which outlives the listener's connections.
  void start(RequestHandler& handler);
  boost::asio::ip::tcp::endpoint endpoint() const { return endpoint_; }

 private:
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  boost::asio::ip::tcp::endpoint endpoint_;
  boost::asio::ssl::context& tls_;
};

}  // namespace orvan::demo
