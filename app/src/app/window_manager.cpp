#include "app/window_manager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSessionManager>
#include <QWindow>

#include <cmath>

WindowManager::WindowManager(QWidget* window) : QObject(window), window_(window) {
  window_->installEventFilter(this);
  // Display changes: a screen added, removed or made primary, or the window moved to
  // another screen; resolution changes of the window's screen count as dpi changes.
  const auto displayChanged = [this] { Q_EMIT windowEvent(QStringLiteral("displayChange")); };
  connect(qGuiApp, &QGuiApplication::screenAdded, this, displayChanged);
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, displayChanged);
  connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, displayChanged);
  for (QScreen* screen : QGuiApplication::screens()) {
    connect(screen, &QScreen::logicalDotsPerInchChanged, this,
            [this] { Q_EMIT windowEvent(QStringLiteral("dpiChanged")); });
    connect(screen, &QScreen::availableGeometryChanged, this, displayChanged);
  }
  // The desktop session is ending (logout, shutdown).
  connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { Q_EMIT windowEvent(QStringLiteral("end-session")); });
}

QCoro::Task<> WindowManager::waitUntilReadyToShow(Options options,
                                                  std::function<QCoro::Task<>()> applied) {
  if (window_) {
    window_->setWindowState(window_->windowState() &
                            ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    const QSize size(qRound(options.size.width()), qRound(options.size.height()));
    window_->setFixedSize(size);
    if (options.center) {
      const QScreen* screen =
          window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
      if (screen) {
        const QRect available = screen->availableGeometry();
        window_->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
      }
    }
    if (options.backgroundColor.alpha() == 0) {
      window_->setAttribute(Qt::WA_TranslucentBackground);
    }
    // A change of a top-level window's flags makes Qt create it anew, hidden: the flag
    // changes only when it really differs, and a shown window is shown again. (Clearing
    // Qt::Tool also clears its Qt::Window bit, so the type is set as a whole.)
    if (window_->windowFlags().testFlag(Qt::Tool) != options.skipTaskbar) {
      const bool shown = window_->isVisible();
      window_->setWindowFlags((window_->windowFlags() & ~Qt::WindowType_Mask) |
                              (options.skipTaskbar ? Qt::Tool : Qt::Window));
      if (shown) {
        window_->show();
      }
    }
  }
  if (applied) {
    co_await applied();
  }
}

int WindowManager::clientHeight(const QWidget* window) {
  const QScreen* screen = window != nullptr && window->screen() != nullptr
                              ? window->screen()
                              : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return 0;
  }
  return static_cast<int>(std::trunc(screen->availableGeometry().height()));
}

void WindowManager::show() {
  if (window_) {
    window_->show();
  }
}

void WindowManager::hide() {
  if (window_) {
    window_->hide();
  }
}

void WindowManager::focus() {
  if (window_) {
    window_->raise();
    window_->activateWindow();
  }
}

void WindowManager::destroy() {
  destroying_ = true;
  if (window_) {
    window_->close();
  }
  QGuiApplication::quit();
}

void WindowManager::setTitle(const QString& title) {
  if (window_) {
    window_->setWindowTitle(title);
  }
}

void WindowManager::setPreventClose(bool prevent) { preventClose_ = prevent; }

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    if (event->type() == QEvent::Close && preventClose_ && !destroying_) {
      event->ignore();
      Q_EMIT closeRequested();
      return true;
    }
    if (event->type() == QEvent::Move) {
      Q_EMIT windowEvent(QStringLiteral("moved"));
    }
  }
  return QObject::eventFilter(watched, event);
}
