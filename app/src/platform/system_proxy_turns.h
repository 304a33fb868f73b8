#pragma once

#include <QObject>

#include <coroutine>
#include <deque>
#include <utility>

// Changes to the system proxy take turns: each waits until the one before it has finished,
// in the order they asked, and the event loop goes on meanwhile. Two of them interleaved
// (two connects, a connect and a disconnect), with setters that wait on child processes
// between their steps, would each read what the other half wrote.
class TurnQueue {
 public:
  // Held for as long as an operation runs; its end hands the turn to the next in line.
  class Turn {
   public:
    explicit Turn(TurnQueue& queue) : queue_(&queue) {}
    Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (queue_ != nullptr) {
        queue_->handOn();
      }
    }

   private:
    TurnQueue* queue_;
  };

  class Wait {
   public:
    explicit Wait(TurnQueue& queue) : queue_(queue) {}
    [[nodiscard]] bool await_ready() const { return !queue_.taken_; }
    void await_suspend(std::coroutine_handle<> waiting) { queue_.waiting_.push_back(waiting); }
    Turn await_resume() {
      queue_.taken_ = true;
      return Turn(queue_);
    }

   private:
    TurnQueue& queue_;
  };

  TurnQueue() = default;
  TurnQueue(const TurnQueue&) = delete;
  TurnQueue& operator=(const TurnQueue&) = delete;
  ~TurnQueue() = default;

  // co_await queue.next() gives the Turn once every earlier one has ended.
  [[nodiscard]] Wait next() { return Wait(*this); }

  // Whether an operation runs or waits.
  [[nodiscard]] bool busy() const { return taken_ || !waiting_.empty(); }

 private:
  void handOn();

  bool taken_ = false;
  std::deque<std::coroutine_handle<>> waiting_;
  // The next in line resumes from the event loop, not inside the end of the one before,
  // and never once the queue is gone.
  QObject context_;
};
