#pragma once

#include "app/page.h"
#include "app/page_navigator.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class WindowManager;
class MethodChannel;

// The root of the interface inside the main window: the page stack (first page: the splash
// screen), the theme, the toast host and the languages. It keeps the window fitted when
// it moves or the display changes, hides the window instead of closing it, removes the
// system proxy when the session ends or the root goes while connected, and keeps the
// connection usable across sleep and changes of network.
class MyApp : public QWidget {
  Q_OBJECT

 public:
  using PageFactory = std::function<std::unique_ptr<Page>()>;

  MyApp(WindowManager& windowManager, MethodChannel& channel, PageFactory firstPage);
  ~MyApp() override;

  // Records the window size and the height ratio (each build of the root).
  void build();

  [[nodiscard]] PageNavigator& navigator() { return *navigator_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void onWindowEvent(const QString& name);
  void onCloseRequested();

  QPointer<WindowManager> windowManager_;
  QPointer<MethodChannel> channel_;
  PageNavigator* navigator_;  // a child widget, owned by this
};
