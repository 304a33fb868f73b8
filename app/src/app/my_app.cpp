#include "app/my_app.h"

#include "app/quit_guard.h"
#include "app/window_fitting.h"
#include "app/window_manager.h"
#include "engine/engine_center.h"
#include "state/global.h"
#include "state/network_watch.h"
#include "state/profile.h"

#include <QEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

MyApp::MyApp(WindowManager& windowManager, MethodChannel& channel, PageFactory firstPage)
    : QWidget(windowManager.window()),
      windowManager_(&windowManager),
      channel_(&channel),
      navigator_(new PageNavigator(this)) {
  // Any quit, from wherever it is asked, removes the system proxy before the loop ends.
  new QuitGuard(this);
  // After a sleep or a change of network, tunnels that died meanwhile are closed at once.
  new NetworkWatch(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(navigator_);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  connect(&windowManager, &WindowManager::windowEvent, this, &MyApp::onWindowEvent);
  connect(&windowManager, &WindowManager::closeRequested, this, &MyApp::onCloseRequested);
  Global::navigator = navigator_;
  Global::setAppWindow(windowManager.window());
  Global::resolveLocale();
  windowManager.setTitle(Global::l10n().appTitle());
  build();
  setGeometry(QRect(QPoint(0, 0), windowManager.window()->size()));
  show();
  navigator_->push(firstPage());
}

MyApp::~MyApp() {
  if (Global::_vpnState == VpnState::connected) {
    [[maybe_unused]] auto closing = Global::endConnection();
  }
}

void MyApp::build() {
  const QWidget* window = windowManager_ ? windowManager_->window() : this->window();
  Profile::windowSize = QSizeF(window->size());
  Profile::heightRatio = Global::heightRatioFor(Profile::windowSize.height());
}

void MyApp::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  build();
}

bool MyApp::event(QEvent* event) {
  // A change of the system's languages while following the system.
  if (event->type() == QEvent::LocaleChange) {
    Global::resolveLocale();
    Global::setState();
  }
  return QWidget::event(event);
}

void MyApp::onWindowEvent(const QString& name) {
  if (name == u"moved" || name == u"displayChange" || name == u"dpiChanged") {
    if (channel_) {
      [[maybe_unused]] auto fitting = adjustWindow(*channel_, nullptr);
    }
  } else if (name == u"end-session") {
    // The state follows the put-back: a logout cancelled afterwards must not show a
    // connection that no longer carries anything.
    [[maybe_unused]] auto closing = Global::endConnection();
  }
}

void MyApp::onCloseRequested() {
  if (windowManager_ && windowManager_->isPreventClose()) {
    windowManager_->hide();
  }
}
