#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QTimer>

class QPainter;

// The glow that pulses around the connect control while connected: two discs grow from
// the control's edge outwards while they fade, in cycles of two seconds with a short pause
// between them, for as long as it is active.
//
// It is slow, so it is drawn at a modest frame rate of its own instead of at every tick of
// Qt's animation clock: its timer runs only while the glow is active and can be seen, and
// asks for no frame during the pause between two cycles. Suspended (window hidden,
// minimised or covered) it holds its place in the cycle and costs nothing. Held still
// (the desktop asks for reduced motion) it shows one fixed frame and runs no timer at all.
// The owner paints it (under its own content) whenever frameChanged() asks for it.
class PulsingGlow : public QObject {
  Q_OBJECT

 public:
  static constexpr int cycleMs = 2000;
  static constexpr int pauseMs = 100;
  // 25 frames a second: discs that take two seconds to cross 90 pixels move under four
  // pixels a frame, which reads as smooth motion.
  static constexpr int frameMs = 40;
  // Opacity of the discs as a cycle begins; they fade evenly to nothing by its end.
  static constexpr qreal startOpacity = 0.3;
  // How far the inner disc gets, as a share of the outer disc's final radius.
  static constexpr qreal innerDiscReach = 0.75;
  // Where in the cycle a glow held still stands: the discs well out and still visible.
  static constexpr int stillAtMs = cycleMs / 3;

  explicit PulsingGlow(QObject* parent = nullptr);

  // Starts the pulsing (from the beginning of a cycle) or stops it. Asking for the state
  // it is already in changes nothing, so a running glow keeps its place in the cycle.
  void setActive(bool active);
  [[nodiscard]] bool isActive() const { return active_; }

  // Holds a running glow while nobody can see it and lets it go on afterwards; an
  // inactive glow stays stopped.
  void setSuspended(bool suspended);
  [[nodiscard]] bool isSuspended() const { return suspended_; }

  // Reduced motion: an active glow shows one fixed frame instead of pulsing.
  void setStill(bool still);
  [[nodiscard]] bool isStill() const { return still_; }

  // Whether frames are being asked for right now.
  [[nodiscard]] bool isRunning() const { return frameTimer_.isActive(); }
  // Milliseconds of pulsing since it was last started, pauses of suspension left out;
  // it only grows while active.
  [[nodiscard]] qint64 elapsedMs() const;
  // Where in the cycle (two seconds of growth, then the pause) the glow is now.
  [[nodiscard]] qint64 positionInCycleMs() const;

  // Paints the discs around `centre`, growing from `fromRadius` to `toRadius`, in `color`.
  // Paints nothing while inactive or between two cycles.
  void paint(QPainter& painter, QPointF centre, qreal fromRadius, qreal toRadius,
             const QColor& color) const;

 Q_SIGNALS:
  // The discs moved on: the owner repaints the glow's area.
  void frameChanged();

 private:
  void updateTimer();
  void nextFrame();

  QTimer frameTimer_;
  QElapsedTimer clock_;  // runs while the glow is active and not suspended
  qint64 heldMs_ = 0;    // time pulsed before the last suspension
  bool active_ = false;
  bool suspended_ = false;
  bool still_ = false;
  bool lastFrameBlank_ = false;
};
