#include "runtime/controller_thread.h"

namespace orvan::engine {

ControllerThread::~ControllerThread() { stop(); }

void ControllerThread::start() {
  if (thread_.joinable()) return;
  work_.emplace(boost::asio::make_work_guard(context_));
  // Not an I/O thread: it keeps no relay buffers and counts no traffic of its own.
  thread_ = std::thread([this] { context_.run(); });
}

void ControllerThread::stop() {
  work_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvan::engine
