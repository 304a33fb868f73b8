#pragma once

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>

// The operations the client performs on its main window, over Qt: sizing and centring,
// showing, hiding, focusing, destroying, the title, and intercepting the close button.
// It reports window events by name: "moved", "displayChange", "dpiChanged", "end-session".
class WindowManager : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QSizeF size;
    bool center = true;
    QColor backgroundColor = QColor(0, 0, 0, 0);
    bool skipTaskbar = false;
  };

  // Manages `window` (the runner's main window).
  explicit WindowManager(QWidget* window);

  // Applies `options` (taking the window out of full screen, maximised and minimised
  // first), then runs `applied`.
  QCoro::Task<> waitUntilReadyToShow(Options options, std::function<QCoro::Task<>()> applied);
  // The usable height of the screen `window` is on (the primary screen for a window not
  // placed yet), fraction dropped; 0 without any screen.
  static int clientHeight(const QWidget* window);

  void show();
  void hide();
  void focus();
  // Closes the window for good; the application ends with it.
  void destroy();
  void setTitle(const QString& title);
  void setPreventClose(bool prevent);
  [[nodiscard]] bool isPreventClose() const { return preventClose_; }
  [[nodiscard]] QWidget* window() const { return window_; }

 Q_SIGNALS:
  void windowEvent(const QString& name);
  // The user asked to close the window while closing is prevented.
  void closeRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  bool preventClose_ = false;
  bool destroying_ = false;
};
