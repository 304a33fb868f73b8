#include "app/quit_guard.h"

#include "app/app_error.h"
#include "engine/engine_center.h"
#include "state/global.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEvent>
#include <QPointer>

QuitGuard::QuitGuard(QObject* parent) : QObject(parent) {
  QCoreApplication::instance()->installEventFilter(this);
}

QuitGuard::~QuitGuard() = default;

bool QuitGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
    if (cleaning_ || EngineCenter::proxyOpen) {
      // Held back (macOS then answers its termination request with "not now"); asked for
      // again once the proxy is gone.
      event->ignore();
      if (!cleaning_) {
        cleanThenQuit();
      }
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void QuitGuard::cleanThenQuit() {
  cleaning_ = true;
  [[maybe_unused]] auto running = [](QPointer<QuitGuard> self) -> QCoro::Task<> {
    try {
      co_await Global::destroyProxy();
    } catch (const AppError&) {
      // A setter failed: the quit must happen all the same, and the next start clears
      // what is left, so the proxy counts as gone.
      EngineCenter::proxyOpen = false;
    }
    if (self) {
      self->cleaning_ = false;
    }
    QCoreApplication::quit();  // nothing in place any more: this one passes
  }(this);
}
