/*
 * Runs the modal layer. The constructor takes the card as a child, watches the window for resizes
 * and covers it. open() fits the layer to the window, remembers the focused widget from outside
 * the layer, shows it and moves the focus into the card. Mouse and key handlers keep input on the
 * layer; Escape, or a click outside when `outside_` allows it, leads to dismiss(). dismiss() hides
 * the layer, gives the focus back, emits closed() and deletes the layer later. placeCard() is
 * supplied by subclasses and runs on each fit.
 */
#include "widgets/modal_overlay.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

ModalOverlay::ModalOverlay(QWidget* window, Outside outside, QWidget* card)
    : QWidget(window), outside_(outside), card_(card) {
  setAttribute(Qt::WA_NoSystemBackground);
  // StrongFocus lets the layer hold the focus itself when the card has no control that can take
  // it.
  setFocusPolicy(Qt::StrongFocus);
  card_->setParent(this);
  // Watching the window's resize events keeps the layer covering the window through eventFilter
  // and fitToWindow().
  window->installEventFilter(this);
  setGeometry(window->rect());
}

ModalOverlay::~ModalOverlay() = default;

void ModalOverlay::open() {
  fitToWindow();
  // The earlier focus is stored only once, and only if it is outside the layer, so opening again
  // never replaces it with a control in the card.
  if (focusBefore_.isNull() && !isAncestorOf(QApplication::focusWidget())) {
    focusBefore_ = QApplication::focusWidget();
  }
  show();
  raise();
  // The first control that takes the keyboard, else the layer itself, so keys typed now
  // never reach the page below.
  const QList<QWidget*> controls = card_->findChildren<QWidget*>();
  for (QWidget* control : controls) {
    if ((control->focusPolicy() & Qt::TabFocus) != 0 && control->isVisibleTo(this) &&
        control->isEnabled()) {
      control->setFocus(Qt::PopupFocusReason);
      return;
    }
  }
  setFocus(Qt::PopupFocusReason);
}

void ModalOverlay::dismiss() {
  // A second dismiss() does nothing, so closed() is emitted once and deleteLater() is called once.
  if (isHidden()) {
    return;
  }
  hide();
  // The QPointer becomes null if that widget was deleted while the layer was open.
  if (focusBefore_ && focusBefore_->isVisible()) {
    focusBefore_->setFocus(Qt::PopupFocusReason);
  }
  Q_EMIT closed();
  // The layer deletes itself after closing, so no pointer to it should be used after closed().
  deleteLater();
}

void ModalOverlay::fitToWindow() {
  setGeometry(parentWidget()->rect());
  placeCard();
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    fitToWindow();
  }
  // The base result is returned, so the window still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void ModalOverlay::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(barrierColor));
}

void ModalOverlay::mousePressEvent(QMouseEvent* event) {
  // A release closes the layer only when a left press also started on the layer.
  pressedOutside_ = event->button() == Qt::LeftButton;
  event->accept();
}

void ModalOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (pressedOutside_ && event->button() == Qt::LeftButton) {
    pressedOutside_ = false;
    if (outside_ == Outside::closes) {
      dismiss();
    }
  }
}

void ModalOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    escape();
    return;
  }
  // Nothing typed while the layer is up reaches the page below it.
  event->accept();
}

bool ModalOverlay::focusNextPrevChild(bool next) {
  // Tab cycles through the card's controls and never leaves the card.
  QList<QWidget*> controls;
  for (QWidget* control : card_->findChildren<QWidget*>()) {
    if ((control->focusPolicy() & Qt::TabFocus) != 0 && control->isVisibleTo(this) &&
        control->isEnabled()) {
      controls.append(control);
    }
  }
  if (controls.isEmpty()) {
    return true;
  }
  const qsizetype current = controls.indexOf(focusWidget());
  const qsizetype count = controls.size();
  // For example, with 3 controls and the focus on index 0, Backtab gives (0 + 2) % 3 = 2 and wraps
  // to the last control. Focus outside the list goes to the first control.
  const qsizetype target = current < 0 ? 0 : (current + (next ? 1 : count - 1)) % count;
  controls.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

int layoutHeightFor(const QLayout& layout, int width) {
  // A layout that wraps its content needs the width to know its height; any other layout gives its
  // size hint.
  return layout.hasHeightForWidth() ? layout.totalHeightForWidth(width)
                                    : layout.totalSizeHint().height();
}

OverlayCard::OverlayCard(qreal radius, bool squareBottom, QWidget* parent)
    : QWidget(parent), radius_(radius), squareBottom_(squareBottom) {}

void OverlayCard::setRadius(qreal radius) {
  radius_ = radius;
  update();
}

void OverlayCard::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(ModalOverlay::surfaceColor));
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius_, radius_);
  // Adding a rectangle over the lower half squares off the bottom corners, and simplified() merges
  // the two shapes into one outline.
  if (squareBottom_) {
    const QRectF lowerHalf(0, height() / 2.0, width(), height() / 2.0);
    shape.addRect(lowerHalf);
    shape = shape.simplified();
  }
  painter.drawPath(shape);
}

// Accepting the press here keeps a click on the card from reaching the layer, where it would count
// as a click outside.
void OverlayCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

void OverlayCard::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
