#include "app/quit_guard.h"

#include "app/app_error.h"
#include "engine/engine_center.h"
#include "state/global.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QEvent>
#include <QPointer>

#include <chrono>
#include <utility>

QuitGuard::QuitGuard(QObject* parent) : QObject(parent) {
  QCoreApplication::instance()->installEventFilter(this);
}

QuitGuard::~QuitGuard() = default;

namespace {

constexpr std::chrono::milliseconds settlingPoll(50);

bool connectUnderWay() { return Global::connectRequested || EngineCenter::proxyOpening; }

}  // namespace

bool QuitGuard::mustPutBack() {
  return EngineCenter::proxyOpen || connectUnderWay() || EngineCenter::proxyKeeper().busy();
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
    if (cleaning_ || mustPutBack()) {
      // Held back, and asked for again once the proxy is gone.
      event->ignore();
      if (!cleaning_) {
        cleanThenQuit();
      }
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

namespace {

QCoro::Task<> settleAndPutBack() {
  // A connect under way ends either open (and is closed below) or put back by itself;
  // closing in its middle would leave its later steps to point the proxy at the engine
  // again.
  while (connectUnderWay()) {
    co_await QCoro::sleepFor(settlingPoll);
  }
  try {
    co_await Global::destroyProxy();
  } catch (const AppError&) {
    // A setter failed: the quit must happen all the same, and the next start clears
    // what is left, so the proxy counts as gone.
    EngineCenter::proxyOpen = false;
  }
  // A disconnect of the user's that is still putting the settings back finishes first.
  while (EngineCenter::proxyKeeper().busy()) {
    co_await QCoro::sleepFor(settlingPoll);
  }
}

}  // namespace

void QuitGuard::putBackThen(std::function<void()> done) {
  [[maybe_unused]] auto running = [](std::function<void()> then) -> QCoro::Task<> {
    co_await settleAndPutBack();
    then();
  }(std::move(done));
}

void QuitGuard::cleanThenQuit() {
  cleaning_ = true;
  [[maybe_unused]] auto running = [](QPointer<QuitGuard> self) -> QCoro::Task<> {
    co_await settleAndPutBack();
    if (self) {
      self->cleaning_ = false;
    }
    QCoreApplication::quit();  // nothing in place any more: this one passes
  }(this);
}
