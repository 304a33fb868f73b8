#pragma once

#include <QAbstractButton>

// The home page's link to the service's web-site navigation: a rounded tile with the
// promotion icon, its title and an arrow in a circle, all white on the raised surface
// colour. Its text is the title; a click is a plain clicked().
class PromotionTile : public QAbstractButton {
  Q_OBJECT

 public:
  // Sizes before scaling by the height ratio.
  static constexpr qreal tileHeight = 56;
  static constexpr qreal titleSize = 18;
  static constexpr qreal iconSize = 24;
  static constexpr qreal cornerRadius = 10;
  static constexpr qreal padding = 16;

  explicit PromotionTile(QWidget* parent = nullptr);

  // The title, scaled by `heightRatio`.
  void setTitle(const QString& title, qreal heightRatio);

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal heightRatio_ = 1.0;
};
