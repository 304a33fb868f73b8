#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

class QPainter;

// The glow that pulses around the connect control while connected: two discs grow from
// the control's edge outwards while they fade, in cycles of two seconds with a short pause
// between them, for as long as it is active. It owns no timer of its own: Qt's animation
// framework drives it while it runs, and a stopped glow costs nothing. The owner paints it
// (under its own content) whenever frameChanged() asks for it.
class PulsingGlow : public QObject {
  Q_OBJECT

 public:
  static constexpr int cycleMs = 2000;
  static constexpr int pauseMs = 100;
  // Opacity of the discs as a cycle begins; they fade evenly to nothing by its end.
  static constexpr qreal startOpacity = 0.3;
  // How far the inner disc gets, as a share of the outer disc's final radius.
  static constexpr qreal innerDiscReach = 0.75;

  explicit PulsingGlow(QObject* parent = nullptr);

  // Starts the pulsing (from the beginning of a cycle) or stops it. Asking for the state
  // it is already in changes nothing, so a running glow keeps its place in the cycle.
  void setActive(bool active);
  [[nodiscard]] bool isActive() const { return active_; }

  // Holds a running glow still while nobody can see it (hidden window) and lets it go on
  // afterwards; an inactive glow stays stopped.
  void setSuspended(bool suspended);

  // The animation that drives the glow (one cycle and the pause, looping).
  [[nodiscard]] const QAbstractAnimation& animation() const { return cycle_; }

  // Paints the discs around `centre`, growing from `fromRadius` to `toRadius`, in `color`.
  // Paints nothing while inactive.
  void paint(QPainter& painter, QPointF centre, qreal fromRadius, qreal toRadius,
             const QColor& color) const;

 Q_SIGNALS:
  // The discs moved on: the owner repaints.
  void frameChanged();

 private:
  QSequentialAnimationGroup cycle_;
  QVariantAnimation* growth_;  // owned by cycle_
  bool active_ = false;
  bool suspended_ = false;
};
