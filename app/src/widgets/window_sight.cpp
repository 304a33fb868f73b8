#include "widgets/window_sight.h"

#include <QEvent>
#include <QWidget>

WindowSight::WindowSight(QWidget* watched) : QObject(watched), watched_(watched) {
  watched_->installEventFilter(this);
  followWindow();
  recheck();
}

void WindowSight::followWindow() {
  QWindow* window = watched_->window()->windowHandle();
  if (window == window_) {
    return;
  }
  if (window_) {
    window_->removeEventFilter(this);
    disconnect(window_, nullptr, this, nullptr);
  }
  window_ = window;
  if (window_) {
    // Expose events tell of a window uncovered or wholly covered; they reach the window
    // itself, not its widgets.
    window_->installEventFilter(this);
    connect(window_, &QWindow::visibilityChanged, this, &WindowSight::recheck);
  }
}

bool WindowSight::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::WindowStateChange:
      if (watched == watched_) {
        followWindow();
      }
      // The state the event announces is in place only once it has been handled.
      QMetaObject::invokeMethod(this, &WindowSight::recheck, Qt::QueuedConnection);
      break;
    case QEvent::Expose:
      QMetaObject::invokeMethod(this, &WindowSight::recheck, Qt::QueuedConnection);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void WindowSight::recheck() {
  followWindow();
  const bool seen = watched_->isVisible() && window_ && window_->isExposed() &&
                    window_->visibility() != QWindow::Minimized &&
                    window_->visibility() != QWindow::Hidden;
  if (seen != seen_) {
    seen_ = seen;
    Q_EMIT seenChanged(seen_);
  }
}
