#pragma once

#include "state/vpn_state.h"
#include "widgets/pulsing_glow.h"

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

#include <cmath>

// The large round connect control of the home page: a disc in the colour of the connection
// state holding the countdown, a pause symbol or a power symbol. Not connected, the disc
// sits inside two faint rings; connected, the rings go and a glow pulses around it. The
// control keeps the size of the glow's reach in every state, so the page does not jump
// when the state changes. It shows no hover or pressed tint.
//
// The glow is the only thing that moves, so a frame repaints the glow and lays the disc
// and its symbol over it from a picture drawn once per state. The glow runs only while the
// window can be seen, and stands still where the desktop asks for reduced motion.
//
// For assistive technology the control is a button named by what a press will do
// ("开启加速" / "Start service", "停止加速" / "Stop service"), described by the state the
// page shows, checked while connected and busy while connecting.
class ConnectButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Symbol { countdown, pause, power };

  // Sizes before scaling by the height ratio.
  static constexpr qreal discDiameter = 120;
  static constexpr qreal ringWidth = 30;
  static constexpr qreal glowRadius = 150;
  static constexpr qreal symbolSize = 45;

  explicit ConnectButton(QWidget* parent = nullptr);

  // Brings the control up to date. A glow that is already pulsing keeps pulsing where it
  // is: only a change into or out of `connected` starts or stops it.
  void setConnection(VpnState state, const QColor& discColor, int countdown, qreal heightRatio);
  // What assistive technology is told: what a press does, and the state as shown.
  void describe(const QString& action, const QString& stateText);

  [[nodiscard]] Symbol symbol() const;
  [[nodiscard]] const QColor& discColor() const { return discColor_; }
  [[nodiscard]] bool ringsShown() const { return state_ != VpnState::connected; }
  [[nodiscard]] const PulsingGlow& glow() const { return glow_; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] VpnState state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  [[nodiscard]] bool hitButton(const QPoint& position) const override;

 private:
  [[nodiscard]] qreal scaled(qreal size) const { return size * heightRatio_; }
  // The control is a square around the glow at its widest.
  [[nodiscard]] int side() const { return static_cast<int>(std::lround(scaled(2 * glowRadius))); }
  // Radius of what answers a click: the rings when shown, else the disc.
  [[nodiscard]] qreal reach() const;
  // The disc and its symbol as a picture the size of the control, drawn once per look.
  [[nodiscard]] const QPixmap& face();
  void paintFace(QPainter& painter) const;

  VpnState state_ = VpnState::disconnected;
  QColor discColor_;
  int countdown_ = 3;
  // No ratio yet: the first setConnection fixes the size.
  qreal heightRatio_ = 0.0;
  PulsingGlow glow_;
  QPixmap face_;  // null when the look changed since it was drawn
};
