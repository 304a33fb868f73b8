#pragma once

#include <QAbstractButton>
#include <QColor>

// An on/off switch drawn at a scale of its normal size (the height ratio). It never flips
// itself: a click only emits clicked(), and whoever owns the value decides and shows it
// again with setOn(), so what the switch shows is always the state, never a guess.
// Assistive technology sees a check box; its name is the label of its row.
class ToggleSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  // The normal size of the whole control and of its parts, before scaling.
  static constexpr qreal normalWidth = 52;
  static constexpr qreal normalHeight = 32;
  static constexpr qreal trackWidth = 34;
  static constexpr qreal trackHeight = 14;
  static constexpr qreal thumbDiameter = 20;

  explicit ToggleSwitch(QWidget* parent = nullptr);

  void setOn(bool on);
  [[nodiscard]] bool isOn() const { return on_; }

  // Scales the whole control; `onColor` tints the thumb and the track while on.
  void setLook(qreal scale, const QColor& onColor);

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
  qreal scale_ = 1.0;
  QColor onColor_ = Qt::white;
};
