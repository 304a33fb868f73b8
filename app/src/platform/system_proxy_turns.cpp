#include "platform/system_proxy_turns.h"

#include <QMetaObject>

void TurnQueue::handOn() {
  taken_ = false;
  if (waiting_.empty()) {
    return;
  }
  const std::coroutine_handle<> next = waiting_.front();
  waiting_.pop_front();
  // Taken now, so that nobody slips in before the next in line resumes.
  taken_ = true;
  QMetaObject::invokeMethod(
      &context_, [next] { next.resume(); }, Qt::QueuedConnection);
}
