#include "widgets/pulsing_glow.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPauseAnimation>

#include <algorithm>

namespace {

// The standard ease-out of the platform's motion design: cubic-bezier(0.4, 0, 0.2, 1).
QEasingCurve standardEaseOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
  return curve;
}

}  // namespace

PulsingGlow::PulsingGlow(QObject* parent)
    : QObject(parent), growth_(new QVariantAnimation(&cycle_)) {
  growth_->setDuration(cycleMs);
  growth_->setStartValue(0.0);
  growth_->setEndValue(1.0);
  growth_->setEasingCurve(standardEaseOut());
  cycle_.addAnimation(growth_);
  cycle_.addPause(pauseMs);
  cycle_.setLoopCount(-1);
  connect(growth_, &QVariantAnimation::valueChanged, this, &PulsingGlow::frameChanged);
  // Into the pause and out of it: the last discs of a cycle go.
  connect(&cycle_, &QSequentialAnimationGroup::currentAnimationChanged, this,
          &PulsingGlow::frameChanged);
}

void PulsingGlow::setActive(bool active) {
  if (active == active_) {
    return;
  }
  active_ = active;
  if (active_) {
    cycle_.start();
    if (suspended_) {
      cycle_.pause();
    }
  } else {
    cycle_.stop();
  }
  Q_EMIT frameChanged();
}

void PulsingGlow::setSuspended(bool suspended) {
  suspended_ = suspended;
  if (suspended_ && cycle_.state() == QAbstractAnimation::Running) {
    cycle_.pause();
  } else if (!suspended_ && cycle_.state() == QAbstractAnimation::Paused) {
    cycle_.resume();
  }
}

void PulsingGlow::paint(QPainter& painter, QPointF centre, qreal fromRadius, qreal toRadius,
                        const QColor& color) const {
  if (!active_ || growth_->state() != QAbstractAnimation::Running) {
    return;  // inactive, or in the pause between two cycles
  }
  const qreal growth = growth_->currentValue().toReal();
  // The discs grow on the eased curve but fade evenly with the time passed.
  const qreal fade = 1.0 - static_cast<qreal>(growth_->currentTime()) / static_cast<qreal>(cycleMs);
  QColor fill = color;
  fill.setAlphaF(static_cast<float>(std::clamp(startOpacity * fade, 0.0, 1.0)));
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
