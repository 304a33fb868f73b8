#include "widgets/toggle_switch.h"

#include "widgets/accessible_control.h"

#include <QPainter>

#include <cmath>

namespace {

// Off: a light grey thumb on a dim track, as the dark theme draws unselected controls.
const QColor offThumb(0xBD, 0xBD, 0xBD);
const QColor offTrack(255, 255, 255, 77);
constexpr int onTrackAlpha = 128;

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // Tab reaches it, a click does not take the focus: the mouse's use stays as it was.
  setFocusPolicy(Qt::TabFocus);
  accessibleControl::setRole(*this, QAccessible::CheckBox);
  accessibleControl::setChecked(*this, false);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(sizeHint());
}

void ToggleSwitch::setOn(bool on) {
  if (on == on_) {
    return;
  }
  on_ = on;
  accessibleControl::setChecked(*this, on_);
  update();
}

void ToggleSwitch::setLook(qreal scale, const QColor& onColor) {
  if (scale == scale_ && onColor == onColor_) {
    return;
  }
  scale_ = scale;
  onColor_ = onColor;
  setFixedSize(sizeHint());
  setProperty("focusRingCornerRadius", normalHeight * scale_ / 2);
  update();
}

QSize ToggleSwitch::sizeHint() const {
  return {static_cast<int>(std::lround(normalWidth * scale_)),
          static_cast<int>(std::lround(normalHeight * scale_))};
}

void ToggleSwitch::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QPointF centre = QRectF(rect()).center();
  const qreal trackW = trackWidth * scale_;
  const qreal trackH = trackHeight * scale_;
  const QRectF track(centre.x() - trackW / 2, centre.y() - trackH / 2, trackW, trackH);
  QColor trackColor = onColor_;
  trackColor.setAlpha(onTrackAlpha);
  painter.setBrush(on_ ? trackColor : offTrack);
  painter.drawRoundedRect(track, trackH / 2, trackH / 2);

  // The thumb overhangs the track's ends by the same amount on either side.
  const qreal thumb = thumbDiameter * scale_;
  const qreal overhang = (thumb - trackH) / 2;
  const qreal thumbLeft = on_ ? track.right() - thumb + overhang : track.left() - overhang;
  const QRectF thumbBox(thumbLeft, centre.y() - thumb / 2, thumb, thumb);
  // A soft shadow under the thumb, as raised controls have.
  painter.setBrush(QColor(0, 0, 0, 60));
  painter.drawEllipse(thumbBox.translated(0, scale_));
  painter.setBrush(on_ ? onColor_ : offThumb);
  painter.drawEllipse(thumbBox);
}
