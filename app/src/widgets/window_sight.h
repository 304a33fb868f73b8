#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

class QWidget;

// Whether anybody can see a widget: it is shown, and its window is on the screen, not
// minimised and not wholly covered (the window system's expose events say which). Lets
// something that animates stop while nobody is looking.
class WindowSight : public QObject {
  Q_OBJECT

 public:
  explicit WindowSight(QWidget* watched);

  [[nodiscard]] bool seen() const { return seen_; }

 Q_SIGNALS:
  void seenChanged(bool seen);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Follows the window the widget is in now (it has none until first shown).
  void followWindow();
  void recheck();

  QWidget* watched_;
  QPointer<QWindow> window_;
  bool seen_ = false;
};
