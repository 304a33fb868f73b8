/*
 * Shows a short message in a rounded box over a window and deletes it after a fixed time. show
 * removes any toast already on the window, then creates a new child of the window, raises it and
 * announces it as an alert. The constructor scales the padding, lets mouse events through, watches
 * the window's resizes so place can size and centre the box again, and starts a single-shot timer
 * whose timeout deletes the toast. paintEvent draws the box and the text, wrapped inside the
 * padding.
 */
#include "app/toast_overlay.h"

#include "widgets/accessible_control.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// show finds earlier toasts by this name, among the window's direct children only.
const QString toastObjectName = QStringLiteral("orvanToast");

QFont toastFont(const QWidget* window) {
  QFont font = window->font();
  font.setPixelSize(ToastOverlay::fontPixelSize);
  return font;
}

}  // namespace

ToastOverlay* ToastOverlay::show(QWidget* window, const QString& text, qreal heightRatio) {
  for (ToastOverlay* visible :
       window->findChildren<ToastOverlay*>(toastObjectName, Qt::FindDirectChildrenOnly)) {
    // The old toast is hidden first because deleteLater frees it only once control returns to the
    // event loop.
    visible->hide();
    visible->deleteLater();
  }
  auto* toast = new ToastOverlay(window, text, heightRatio);  // owned by the window
  // Qualified because this class's own static show hides QWidget::show.
  toast->QWidget::show();
  toast->raise();
  accessibleControl::announceAlert(*toast);
  return toast;
}

ToastOverlay::ToastOverlay(QWidget* window, QString text, qreal heightRatio)
    : QWidget(window),
      text_(std::move(text)),
      padding_(static_cast<int>(std::lround(horizontalPadding * heightRatio)),
               static_cast<int>(std::lround(verticalPadding * heightRatio)),
               static_cast<int>(std::lround(horizontalPadding * heightRatio)),
               static_cast<int>(std::lround(verticalPadding * heightRatio))) {
  setObjectName(toastObjectName);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  accessibleControl::setRole(*this, QAccessible::AlertMessage);
  setAccessibleName(text_);
  setFont(toastFont(window));
  window->installEventFilter(this);
  place();

  lifetime_.setSingleShot(true);
  connect(&lifetime_, &QTimer::timeout, this, &QObject::deleteLater);
  lifetime_.start(shownMilliseconds);
}

void ToastOverlay::place() {
  const QWidget* window = parentWidget();
  // Long texts wrap: the box never grows wider than most of the window.
  const int maxTextWidth =
      std::max(1, window->width() * 4 / 5 - padding_.left() - padding_.right());
  const QFontMetrics metrics(font());
  // The very tall rectangle leaves only the width to limit the wrapping.
  const QRect textRect = metrics.boundingRect(QRect(0, 0, maxTextWidth, 100000),
                                              Qt::AlignCenter | Qt::TextWordWrap, text_);
  const QSize box(textRect.width() + padding_.left() + padding_.right(),
                  textRect.height() + padding_.top() + padding_.bottom());
  setGeometry(QRect(
      QPoint((window->width() - box.width()) / 2, (window->height() - box.height()) / 2), box));
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    place();
  }
  return QWidget::eventFilter(watched, event);
}

void ToastOverlay::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  painter.fillPath(box, QColor::fromRgba(0xC0000000));
  painter.setPen(Qt::white);
  painter.drawText(rect().marginsRemoved(padding_), Qt::AlignCenter | Qt::TextWordWrap, text_);
}
