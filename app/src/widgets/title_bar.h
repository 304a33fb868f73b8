#pragma once

#include <QColor>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

// The bar at the top of a pushed page: a back arrow at the left, the page's title beside
// it and, at the right, whatever the page adds. A click on the arrow emits back().
class TitleBar : public QWidget {
  Q_OBJECT

 public:
  // Sizes before scaling by the height ratio.
  static constexpr qreal barHeight = 56;
  static constexpr qreal arrowSize = 26;
  static constexpr qreal titleSize = 20;

  explicit TitleBar(QWidget* parent = nullptr);

  // Colours of the bar and of the arrow and title; sizes follow the height ratio.
  void setLook(const QColor& background, const QColor& foreground, qreal heightRatio);
  void setTitle(const QString& title);
  // Adds a widget at the right end, after any added before.
  void addTrailing(QWidget* widget);

  [[nodiscard]] QAbstractButton* backButton() const;
  [[nodiscard]] QLabel* title() const { return title_; }

 Q_SIGNALS:
  void back();

 private:
  class Arrow;

  QHBoxLayout* row_;
  Arrow* back_;
  QLabel* title_;
  qreal heightRatio_ = 0;
};
