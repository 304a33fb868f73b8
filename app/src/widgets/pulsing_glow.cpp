#include "widgets/pulsing_glow.h"

#include <QEasingCurve>
#include <QPainter>

#include <algorithm>

namespace {

// The standard ease-out of the platform's motion design: cubic-bezier(0.4, 0, 0.2, 1).
const QEasingCurve& standardEaseOut() {
  static const QEasingCurve curve = [] {
    QEasingCurve bezier(QEasingCurve::BezierSpline);
    bezier.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    return bezier;
  }();
  return curve;
}

}  // namespace

PulsingGlow::PulsingGlow(QObject* parent) : QObject(parent) {
  frameTimer_.setInterval(frameMs);
  // A frame a few milliseconds late is invisible; letting the system batch wake-ups is not.
  frameTimer_.setTimerType(Qt::CoarseTimer);
  connect(&frameTimer_, &QTimer::timeout, this, &PulsingGlow::nextFrame);
}

void PulsingGlow::setActive(bool active) {
  if (active == active_) {
    return;
  }
  active_ = active;
  heldMs_ = 0;
  lastFrameBlank_ = false;
  if (active_ && !suspended_) {
    clock_.start();
  } else {
    clock_.invalidate();
  }
  updateTimer();
  Q_EMIT frameChanged();
}

void PulsingGlow::setSuspended(bool suspended) {
  if (suspended == suspended_) {
    return;
  }
  suspended_ = suspended;
  if (active_) {
    if (suspended_) {
      heldMs_ += clock_.isValid() ? clock_.elapsed() : 0;
      clock_.invalidate();
    } else {
      clock_.start();
    }
  }
  updateTimer();
}

void PulsingGlow::setStill(bool still) {
  if (still == still_) {
    return;
  }
  still_ = still;
  updateTimer();
  if (active_) {
    Q_EMIT frameChanged();
  }
}

qint64 PulsingGlow::elapsedMs() const {
  return heldMs_ + (clock_.isValid() ? clock_.elapsed() : 0);
}

qint64 PulsingGlow::positionInCycleMs() const {
  return still_ ? stillAtMs : elapsedMs() % (cycleMs + pauseMs);
}

void PulsingGlow::updateTimer() {
  if (active_ && !suspended_ && !still_) {
    if (!frameTimer_.isActive()) {
      frameTimer_.start();
    }
  } else {
    frameTimer_.stop();
  }
}

void PulsingGlow::nextFrame() {
  // In the pause nothing is drawn: one frame takes the last discs away, the rest of the
  // pause asks for none.
  const bool blank = positionInCycleMs() >= cycleMs;
  if (blank && lastFrameBlank_) {
    return;
  }
  lastFrameBlank_ = blank;
  Q_EMIT frameChanged();
}

void PulsingGlow::paint(QPainter& painter, QPointF centre, qreal fromRadius, qreal toRadius,
                        const QColor& color) const {
  if (!active_) {
    return;
  }
  const qint64 position = positionInCycleMs();
  if (position >= cycleMs) {
    return;  // in the pause between two cycles
  }
  const qreal progress = static_cast<qreal>(position) / static_cast<qreal>(cycleMs);
  const qreal growth = standardEaseOut().valueForProgress(progress);
  // The discs grow on the eased curve but fade evenly with the time passed.
  QColor fill = color;
  fill.setAlphaF(static_cast<float>(std::clamp(startOpacity * (1.0 - progress), 0.0, 1.0)));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  for (const qreal reach : {toRadius, std::max(fromRadius, toRadius * innerDiscReach)}) {
    const qreal radius = fromRadius + (reach - fromRadius) * growth;
    painter.drawEllipse(centre, radius, radius);
  }
  painter.restore();
}
