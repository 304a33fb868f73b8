// The backend: its data folder, the state all listeners share, and the listeners, each
// with faults and a request log of its own.
#pragma once

#include "command_line.h"
#include "instance.h"
#include "service_state.h"
#include "tls_listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>
#include <vector>

namespace orvan::demo {

class Server {
 public:
  // Prepares the data folder (certificates, admin token, stored accounts), reads the
  // configuration and binds every listener. Throws with a message for the operator.
  Server(boost::asio::io_context& io, const Options& options);

  void start();
  // "https://127.0.0.1:<port>" of each listener, in the order they were asked for.
  const std::vector<std::string>& urls() const { return urls_; }

 private:
  std::filesystem::path dataDir_;
  boost::asio::ssl::context tls_;
  ServiceState state_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<std::unique_ptr<TlsListener>> listeners_;
  std::vector<std::string> urls_;
};

}  // namespace orvan::demo
