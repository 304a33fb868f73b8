#include "runtime/io_threads.h"

#include "relay/io_thread_index.h"

namespace orvan::engine {

namespace asio = boost::asio;

IoThreads::IoThreads() {
  const std::size_t count = ioThreadCount();
  contexts_.reserve(count);
  // A hint of one: each context is run by one thread only, so Asio need not wake another
  // thread for a completion.
  for (std::size_t i = 0; i < count; ++i)
    contexts_.push_back(std::make_unique<asio::io_context>(1));
}

IoThreads::~IoThreads() { stop(); }

void IoThreads::start() {
  if (!threads_.empty()) return;
  work_.reserve(contexts_.size());
  threads_.reserve(contexts_.size());
  for (std::size_t i = 0; i < contexts_.size(); ++i) {
    auto& context = *contexts_[i];
    work_.push_back(asio::make_work_guard(context));
    threads_.emplace_back([&context, index = i + 1] {
      enterIoThread(index);
      context.run();
    });
  }
}

void IoThreads::stop() {
  work_.clear();
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

asio::io_context& IoThreads::next() {
  auto& context = *contexts_[next_];
  next_ = (next_ + 1) % contexts_.size();
  return context;
}

}  // namespace orvan::engine
