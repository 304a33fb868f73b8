#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

// The keyboard's part of the whole application, watched from one place: Enter presses the
// focused button as Space does, and the focused control gets a ring in the accent colour
// when the keyboard brought the focus there (Tab, Shift+Tab, a shortcut, or a dialog that
// opened or closed while the keyboard was in use), never when the mouse did, so nothing
// changes for mouse users.
//
// The ring is one small transparent widget laid over the focused control, so no control
// has to draw it; a control may shape it with the dynamic properties "focusRingRadius"
// (a circle of that radius around its centre) or "focusRingCornerRadius".
class KeyboardFocus : public QObject {
  Q_OBJECT

 public:
  static constexpr qreal ringWidth = 2;
  static constexpr int ringOutset = 3;

  // Watches every widget of `application` for as long as this object lives.
  explicit KeyboardFocus(QObject* application);
  ~KeyboardFocus() override;

  // The ring's widget while shown, else null.
  [[nodiscard]] QWidget* ring() const;
  // The control the ring is drawn around, or null.
  [[nodiscard]] QWidget* ringed() const { return ringed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Ring;

  void showRingAround(QWidget* control);
  void hideRing();
  void placeRing();
  void watchAncestors(QWidget* control);

  bool keyboardInUse_ = false;
  QPointer<QWidget> ringed_;
  QList<QPointer<QWidget>> watched_;  // the ringed control and its ancestors
  QPointer<Ring> ring_;
};
