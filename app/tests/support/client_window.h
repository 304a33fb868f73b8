#pragma once

#include "app/page_navigator.h"
#include "state/global.h"
#include "state/profile.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <algorithm>

// The main window as the client has it: the page stack fills it, and it is the window
// that titles, toasts and dialogs use.
class ClientWindow {
 public:
  explicit ClientWindow(QSize size = {420, 760}) {
    window_.resize(size);
    navigator_ = new PageNavigator(&window_);
    navigator_->resize(size);
    window_.show();
    Global::setAppWindow(&window_);
    Global::navigator = navigator_;
    Profile::heightRatio = Global::heightRatioFor(size.height());
  }
  ~ClientWindow() { Global::navigator = nullptr; }
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;

  QWidget& window() { return window_; }
  PageNavigator& navigator() { return *navigator_; }

  void resize(QSize size) {
    window_.resize(size);
    navigator_->resize(size);
    QApplication::processEvents();
  }

  // Lets deferred deletions and merged builds run.
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents();
    }
  }

  // Saves what the window shows under screenshots/ beside the build's programs, once a
  // page that came in has finished fading in.
  void screenshot(const QString& name) {
    QTest::qWait(PageNavigator::transitionMs + 100);
    QDir().mkpath(QStringLiteral(ORVAN_BIN_DIR "/../screenshots"));
    QVERIFY(window_.grab().save(QStringLiteral(ORVAN_BIN_DIR "/../screenshots/") + name +
                                QStringLiteral(".png")));
  }

 private:
  QWidget window_;
  PageNavigator* navigator_;  // a child of window_
};

// A left click at a point of the window, delivered to whatever widget is there, as a
// person's click is.
inline void clickWindowAt(QWidget& window, QPoint point) {
  QWidget* target = window.childAt(point);
  if (target == nullptr) {
    target = &window;
  }
  const QPoint local = target->mapFrom(&window, point);
  QTest::mouseClick(target, Qt::LeftButton, {}, local);
}
