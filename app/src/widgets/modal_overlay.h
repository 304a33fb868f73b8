#pragma once

#include <QColor>
#include <QLayout>
#include <QPointer>
#include <QWidget>

// A layer over the whole application window that holds one card (a dialog, a sheet) above
// a dimmed copy of the window. It takes every click and key meant for the window below, so
// the page underneath does not react while it is open, and keeps the keyboard focus inside
// the card; when it closes, the control that had the focus before it opened gets it back.
// It lives in the window, not in a page, and follows the window's size.
class ModalOverlay : public QWidget {
  Q_OBJECT

 public:
  // What a click on the dimmed layer does.
  enum class Outside { closes, stays };

  static constexpr QRgb barrierColor = 0x8A000000;  // black at 54 %
  static constexpr QRgb surfaceColor = 0xFF424242;  // the dark theme's dialog surface

  ~ModalOverlay() override;

  [[nodiscard]] QWidget* card() const { return card_; }

  // Shows the layer over the window and gives the focus to the card's first control.
  void open();
  // Closes without doing anything else: hides, says closed(), and goes.
  void dismiss();

 Q_SIGNALS:
  void closed();

 protected:
  // `card` becomes a child of the layer; `window` owns the layer.
  ModalOverlay(QWidget* window, Outside outside, QWidget* card);

  // Puts the card where it belongs inside the layer, which covers the window.
  virtual void placeCard() = 0;
  // Escape: closes unless a subclass says otherwise.
  virtual void escape() { dismiss(); }

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void fitToWindow();

  Outside outside_;
  QWidget* card_;
  bool pressedOutside_ = false;
  QPointer<QWidget> focusBefore_;
};

// The height `layout` needs at `width`, whether or not its content wraps.
int layoutHeightFor(const QLayout& layout, int width);

// A rounded card in the dialog surface colour that keeps its clicks to itself.
class OverlayCard : public QWidget {
 public:
  // `radius` rounds the top corners, and the bottom ones unless `squareBottom`.
  explicit OverlayCard(qreal radius, bool squareBottom = false, QWidget* parent = nullptr);

  void setRadius(qreal radius);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  qreal radius_;
  bool squareBottom_;
};
