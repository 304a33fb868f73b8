// The mixed port: one listener that serves HTTP (CONNECT and absolute-form forwarding)
// and SOCKS5, told apart by the first byte a client sends.
#pragma once

#include "relay/session_slots.h"
#include "runtime/io_threads.h"
#include "runtime/service_state.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace orvan::engine {

class InboundServer {
 public:
  // Binds at once so that a port in use is reported to the caller, not found later. Every
  // session holds one of `slots` (whose count the engine's listeners share) while it runs;
  // a client that finds none free is closed at once. The listener runs on the threads'
  // primary context; each session goes to the next context in turn and stays there.
  static std::unique_ptr<InboundServer> bind(IoThreads& threads,
                                             const boost::asio::ip::tcp::endpoint& endpoint,
                                             ServiceState& state, SessionSlots& slots,
                                             boost::system::error_code& ec);
  ~InboundServer();

  void start();
  boost::asio::ip::tcp::endpoint endpoint() const { return endpoint_; }

 private:
  InboundServer(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor, IoThreads& threads,
                ServiceState& state, SessionSlots& slots);

  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  boost::asio::ip::tcp::endpoint endpoint_;
  IoThreads& threads_;
  ServiceState& state_;
  SessionSlots slots_;
};

}  // namespace orvan::engine
