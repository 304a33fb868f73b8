// The engine's local HTTP controller. Any local process can reach a loopback port, so once
// the configuration names a secret every call must bring it. A web page in the user's
// browser can reach any loopback port too, so the controller listens on loopback only,
// refuses requests that carry an Origin (browsers add one to cross-site requests) or a
// Host other than its own address (DNS rebinding), caps bodies and drops idle connections.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace orvan::engine {

class Engine;

class Controller {
 public:
  // The client makes a few calls at a time; more than this is no client of ours, and each
  // call may hold a body of up to 8 MiB.
  static constexpr std::size_t kMostCalls = 8;

  static std::unique_ptr<Controller> bind(boost::asio::io_context& io,
                                          const boost::asio::ip::tcp::endpoint& endpoint,
                                          Engine& engine, boost::system::error_code& ec);
  ~Controller();

  void start();
  boost::asio::ip::tcp::endpoint endpoint() const { return endpoint_; }

 private:
  Controller(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor, Engine& engine);

  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  boost::asio::ip::tcp::endpoint endpoint_;
  Engine& engine_;
};

}  // namespace orvan::engine
