// orvan-demo-backend: a local HTTPS stand-in of the service backend for the client's tests
// and the demo. See README.md for the command line, the configuration and the controls.
#include "command_line.h"
#include "server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <exception>
#include <iostream>

namespace {

int run(const orvan::demo::Options& options) {
  // One thread: the listeners share accounts and configuration without locks, and a demo
  // backend never needs more.
  boost::asio::io_context io(1);
  orvan::demo::Server server(io, options);
  boost::asio::signal_set stopSignals(io, SIGINT, SIGTERM);
  stopSignals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  server.start();
  // Whoever started us waits for these lines to know the ports.
  for (const auto& url : server.urls()) std::cout << "listening " << url << "\n";
  std::cout.flush();
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of our output that went away must not end us halfway through a change.
  std::signal(SIGPIPE, SIG_IGN);
  const auto commandLine =
      orvan::demo::parseCommandLine(std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (commandLine.help) {
    std::cout << orvan::demo::kUsage;
    return 0;
  }
  if (!commandLine.options) {
    std::cerr << "orvan-demo-backend: " << commandLine.error << "\n" << orvan::demo::kUsage;
    return 2;
  }
  try {
    return run(*commandLine.options);
  } catch (const std::exception& error) {
    std::cerr << "orvan-demo-backend: " << error.what() << "\n";
    return 1;
  }
}
