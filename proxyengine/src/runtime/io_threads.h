// The engine's I/O threads: one io_context per thread, each run by that thread alone.
// A session lives on one context from its accept to its end, so its completions never wake
// another thread and it never moves between threads; nothing of it needs a strand. Whoever
// reaches into a session from elsewhere posts to its context.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace orvan::engine {

class IoThreads {
 public:
  // ioThreadCount() contexts, not running until start().
  IoThreads();
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // Starts one thread per context; does nothing when they run already.
  void start();
  // Stops every context and joins its thread. What was still pending is destroyed with
  // the contexts, later, by the owner.
  void stop();

  // The context of the proxy listeners and the traffic meter.
  boost::asio::io_context& primary() { return *contexts_.front(); }
  // The context the next session goes to, round-robin over all of them.
  boost::asio::io_context& next();
  std::size_t size() const { return contexts_.size(); }

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<WorkGuard> work_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;  // only the accept loops take from it, all on the primary context
};

}  // namespace orvan::engine
