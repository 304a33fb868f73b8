// The controller's own thread and io_context, apart from the I/O threads that carry the
// sessions. A call may take long (listing tens of thousands of connections, reading a
// configuration of megabytes); on a thread of its own it delays other calls at most,
// never a byte of a tunnel. Everything a call touches is shared with the sessions'
// threads already, and guarded for that: the connection table and the session registry
// by their locks, the active configuration by the engine's swap, the traffic figures
// as atomics.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>

namespace orvan::engine {

class ControllerThread {
 public:
  ControllerThread() = default;
  ~ControllerThread();
  ControllerThread(const ControllerThread&) = delete;
  ControllerThread& operator=(const ControllerThread&) = delete;

  // Starts the thread; does nothing when it runs already.
  void start();
  // Stops the context and joins the thread. What was still pending is destroyed with the
  // context, later, by the owner.
  void stop();

  boost::asio::io_context& context() { return context_; }

 private:
  // A hint of one: only this thread runs the context.
  boost::asio::io_context context_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace orvan::engine
