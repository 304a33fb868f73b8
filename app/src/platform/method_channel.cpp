#include "platform/method_channel.h"

#include <QCoroSignal>
#include <QPointer>

MethodChannel::MethodChannel(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(Handler handler) { handler_ = std::move(handler); }

QCoro::Task<MethodChannel::Result> MethodChannel::invokeMethod(QString method, QVariant arguments) {
  if (!handler_) {
    co_return Result::notImplementedResult();
  }
  const quint64 call = nextCall_++;
  // Answers are delivered on the event loop, also when the handler answers at once, so a
  // caller never runs inside the host's handler.
  QPointer<MethodChannel> self(this);
  handler_(method, arguments, [self, call](Result result) {
    if (self) {
      QMetaObject::invokeMethod(
          self, [self, call, result] { Q_EMIT self->answered(call, result); },
          Qt::QueuedConnection);
    }
  });
  for (;;) {
    const auto [answeredCall, result] = co_await qCoro(this, &MethodChannel::answered);
    if (answeredCall == call) {
      co_return result;
    }
  }
}
