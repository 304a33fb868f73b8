/*
 * Draws and runs the round connect control. The constructor connects the glow's frames to repaint
 * and suspends the glow while the window is out of sight. It then calls setConnection once, which
 * fixes the size because heightRatio_ starts at 0. setConnection stores the state and drops the
 * cached face whenever something changed. paintEvent draws the glow first and then the face
 * pixmap, which face() redraws through paintFace only when it is stale. hitButton uses reach() so
 * that only the disc, or the disc and its rings, answer a click.
 */
#include "widgets/connect_button.h"

#include "platform/motion_preference.h"
#include "state/global.h"
#include "widgets/accessible_control.h"
#include "widgets/glyphs.h"
#include "widgets/window_sight.h"

#include <QAccessible>
#include <QPainter>

#include <cmath>

ConnectButton::ConnectButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_NoSystemBackground);
  // The glow fills the control, so its frames repaint the control and nothing around it.
  connect(&glow_, &PulsingGlow::frameChanged, this, qOverload<>(&QWidget::update));
  auto* sight = new WindowSight(this);
  glow_.setSuspended(!sight->seen());
  connect(sight, &WindowSight::seenChanged, this, [this](bool seen) { glow_.setSuspended(!seen); });
  accessibleControl::setRole(*this, QAccessible::Button);
  // heightRatio_ is 0 at this point, so ratio 1.0 counts as a change and sets the size to side() =
  // lround(300) = 300.
  setConnection(VpnState::disconnected, Global::brightColor, 3, 1.0);
}

void ConnectButton::describe(const QString& action, const QString& stateText) {
  // The old texts are compared before they are replaced, so a change is announced only when the
  // name or the description really differs. The checked and busy flags are refreshed on every
  // call.
  const bool changed = accessibleName() != action || accessibleDescription() != stateText;
  setAccessibleName(action);
  setAccessibleDescription(stateText);
  accessibleControl::setChecked(*this, state_ == VpnState::connected);
  accessibleControl::setBusy(*this, state_ == VpnState::connecting);
  if (changed) {
    accessibleControl::announceChange(*this);
  }
}

void ConnectButton::setConnection(VpnState state, const QColor& discColor, int countdown,
                                  qreal heightRatio) {
  // `changed` is computed before any field is overwritten, because it compares against the old
  // values.
  const bool changed = state != state_ || discColor != discColor_ || countdown != countdown_ ||
                       heightRatio != heightRatio_;
  state_ = state;
  discColor_ = discColor;
  countdown_ = countdown;
  if (heightRatio != heightRatio_) {
    heightRatio_ = heightRatio;
    // The size changes only with the ratio. For example, ratio 0.8 gives side() = lround(240) =
    // 240.
    setFixedSize(side(), side());
  }
  // The focus ring follows reach(), which depends on both the state (whether rings are shown) and
  // the ratio.
  setProperty("focusRingRadius", reach());
  // The countdown is the control's text too, for assistive technology.
  setText(state == VpnState::connecting ? QString::number(countdown) : QString());
  // The reduced-motion setting is read only when the glow is about to start, not while it is
  // already running.
  if (state == VpnState::connected && !glow_.isActive()) {
    // Asked at each connect: a change of the desktop's setting counts from the next one.
    glow_.setStill(desktopWantsReducedMotion());
  }
  glow_.setActive(state == VpnState::connected);
  if (changed) {
    // A null face makes face() redraw it at the next paint.
    face_ = QPixmap();
    update();
  }
}

// Any state other than connecting or connected shows the power symbol.
ConnectButton::Symbol ConnectButton::symbol() const {
  switch (state_) {
    case VpnState::connecting:
      return Symbol::countdown;
    case VpnState::connected:
      return Symbol::pause;
    default:
      return Symbol::power;
  }
}

QSize ConnectButton::sizeHint() const { return {side(), side()}; }

qreal ConnectButton::reach() const {
  // At ratio 1, the reach is 60 + 60 = 120 while the rings are shown and 60 once connected.
  return scaled(discDiameter / 2 + (ringsShown() ? 2 * ringWidth : 0));
}

bool ConnectButton::hitButton(const QPoint& position) const {
  // This is a circle test around the control's centre, so the corners of the square control do not
  // respond to clicks.
  const QPointF offset = QPointF(position) - QRectF(rect()).center();
  return std::hypot(offset.x(), offset.y()) <= reach();
}

void ConnectButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QPointF centre = QRectF(rect()).center();
  glow_.paint(painter, centre, scaled(discDiameter / 2), scaled(glowRadius), discColor_);
  painter.drawPixmap(0, 0, face());
}

const QPixmap& ConnectButton::face() {
  const qreal pixelRatio = devicePixelRatioF();
  // The face is also rebuilt when the pixel ratio or the widget size changes, which `changed` does
  // not cover. For example, on a screen with ratio 2, a 300-wide control gets a 600-pixel pixmap.
  if (face_.isNull() || face_.devicePixelRatio() != pixelRatio ||
      face_.deviceIndependentSize() != QSizeF(size())) {
    face_ = QPixmap(size() * pixelRatio);
    face_.setDevicePixelRatio(pixelRatio);
    // The transparent fill lets the glow, painted first, show around the disc.
    face_.fill(Qt::transparent);
    QPainter painter(&face_);
    paintFace(painter);
  }
  return face_;
}

void ConnectButton::paintFace(QPainter& painter) const {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QPointF centre = QRectF(rect()).center();
  const qreal discRadius = scaled(discDiameter / 2);

  if (ringsShown()) {
    // Each ring lies over the one outside it, as nested fills do.
    QColor outer = Global::brightColor;
    // The outer ring (alpha 0.1) reaches 120 at ratio 1 and the inner ring (alpha 0.3) reaches 90,
    // so the area inside 90 carries both tints.
    outer.setAlphaF(0.1F);
    painter.setBrush(outer);
    const qreal outerRadius = discRadius + scaled(2 * ringWidth);
    painter.drawEllipse(centre, outerRadius, outerRadius);
    QColor inner = Global::brightColor;
    inner.setAlphaF(0.3F);
    painter.setBrush(inner);
    const qreal innerRadius = discRadius + scaled(ringWidth);
    painter.drawEllipse(centre, innerRadius, innerRadius);
  }

  painter.setPen(Qt::NoPen);
  painter.setBrush(discColor_);
  painter.drawEllipse(centre, discRadius, discRadius);

  const qreal symbolSide = scaled(symbolSize);
  const QRectF symbolBox(centre.x() - symbolSide / 2, centre.y() - symbolSide / 2, symbolSide,
                         symbolSide);
  switch (symbol()) {
    case Symbol::countdown: {
      QFont digits = font();
      // At ratio 1 the digits are 45 pixels, and the size never drops below 1.
      digits.setPixelSize(std::max(1, static_cast<int>(std::lround(symbolSide))));
      painter.setFont(digits);
      painter.setPen(Global::mainColor);
      // The digits are centred in the box of the whole disc rather than in the smaller symbol box.
      const QRectF disc(centre.x() - discRadius, centre.y() - discRadius, 2 * discRadius,
                        2 * discRadius);
      painter.drawText(disc, Qt::AlignCenter, QString::number(countdown_));
      break;
    }
    case Symbol::pause:
      glyphs::paint(painter, glyphs::Glyph::pause, symbolBox, Qt::white);
      break;
    case Symbol::power:
      glyphs::paint(painter, glyphs::Glyph::power, symbolBox, Global::highColor);
      break;
  }
}
