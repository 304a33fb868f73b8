#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

// A short message over the application window: a rounded dark box centred on the window,
// white text, gone after two seconds. It lets every click through and dims nothing; a new
// toast replaces one that is still visible.
class ToastOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr int shownMilliseconds = 2000;
  static constexpr int fontPixelSize = 17;
  static constexpr qreal cornerRadius = 8;
  static constexpr qreal horizontalPadding = 20;
  static constexpr qreal verticalPadding = 12;

  // Shows `text` over `window`; the padding is scaled by `heightRatio`.
  static ToastOverlay* show(QWidget* window, const QString& text, qreal heightRatio);

  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] QMargins padding() const { return padding_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ToastOverlay(QWidget* window, QString text, qreal heightRatio);
  void place();

  QString text_;
  QMargins padding_;
  QTimer lifetime_;
};
