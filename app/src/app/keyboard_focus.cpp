#include "app/keyboard_focus.h"

#include "state/global.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal defaultCornerRadius = 4;

bool isKeyboardReason(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ShortcutFocusReason;
}

}  // namespace

// Draws the ring and nothing else; clicks go through it.
class KeyboardFocus::Ring : public QWidget {
 public:
  explicit Ring(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

  void setShape(qreal circleRadius, qreal cornerRadius) {
    circleRadius_ = circleRadius;
    cornerRadius_ = cornerRadius;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Global::mainColor, ringWidth));
    painter.setBrush(Qt::NoBrush);
    const QRectF box =
        QRectF(rect()).adjusted(ringWidth / 2, ringWidth / 2, -ringWidth / 2, -ringWidth / 2);
    if (circleRadius_ > 0) {
      painter.drawEllipse(box.center(), circleRadius_, circleRadius_);
    } else {
      painter.drawRoundedRect(box, cornerRadius_, cornerRadius_);
    }
  }

 private:
  qreal circleRadius_ = 0;
  qreal cornerRadius_ = defaultCornerRadius;
};

KeyboardFocus::KeyboardFocus(QObject* application) : QObject(application) {
  application->installEventFilter(this);
}

KeyboardFocus::~KeyboardFocus() { delete ring_.data(); }

QWidget* KeyboardFocus::ring() const {
  return ring_ && ring_->isVisible() ? ring_.data() : nullptr;
}

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      keyboardInUse_ = true;
      auto* key = static_cast<QKeyEvent*>(event);
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      // Enter presses a focused button as Space does; a push button that is a dialog's
      // default handles Enter itself.
      if (enter && key->modifiers() == Qt::NoModifier && watched == QApplication::focusWidget()) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button != nullptr && button->isEnabled() && !key->isAutoRepeat()) {
          button->click();
          return true;
        }
      }
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      keyboardInUse_ = false;
      hideRing();
      break;
    case QEvent::FocusIn:
      if (watched->isWidgetType()) {
        auto* control = static_cast<QWidget*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool byKeyboard =
            isKeyboardReason(reason) || (keyboardInUse_ && reason != Qt::MouseFocusReason &&
                                         reason != Qt::ActiveWindowFocusReason);
        if (byKeyboard && control == QApplication::focusWidget()) {
          keyboardInUse_ = true;
          showRingAround(control);
        } else {
          hideRing();
        }
      }
      break;
    case QEvent::FocusOut:
      if (watched == ringed_) {
        hideRing();
      }
      break;
    case QEvent::Move:
    case QEvent::Resize:
      if (ringed_ && watched->isWidgetType() &&
          std::any_of(watched_.cbegin(), watched_.cend(),
                      [watched](const QPointer<QWidget>& each) { return each.data() == watched; })) {
        placeRing();
      }
      break;
    case QEvent::Hide:
      if (watched == ringed_) {
        hideRing();
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void KeyboardFocus::showRingAround(QWidget* control) {
  QWidget* window = control->window();
  if (!ring_ || ring_->parentWidget() != window) {
    delete ring_.data();
    ring_ = new Ring(window);
  }
  ringed_ = control;
  watchAncestors(control);
  placeRing();
  ring_->show();
}

void KeyboardFocus::hideRing() {
  ringed_ = nullptr;
  watched_.clear();
  if (ring_) {
    ring_->hide();
  }
}

void KeyboardFocus::watchAncestors(QWidget* control) {
  watched_.clear();
  for (QWidget* each = control; each != nullptr; each = each->parentWidget()) {
    watched_.append(each);
    if (each->isWindow()) {
      break;
    }
  }
}

void KeyboardFocus::placeRing() {
  if (!ringed_ || !ring_) {
    return;
  }
  QWidget* window = ring_->parentWidget();
  const QRect area(ringed_->mapTo(window, QPoint(0, 0)), ringed_->size());
  const qreal circle = ringed_->property("focusRingRadius").toReal();
  const QVariant corner = ringed_->property("focusRingCornerRadius");
  QRect box;
  if (circle > 0) {
    const int reach = static_cast<int>(std::ceil(circle)) + ringOutset + 1;
    box = QRect(area.center() - QPoint(reach, reach), QSize(2 * reach + 1, 2 * reach + 1));
    ring_->setShape(circle + ringOutset - ringWidth / 2, 0);
  } else {
    box = area.adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset);
    ring_->setShape(0, corner.isValid() ? corner.toReal() + ringOutset : defaultCornerRadius);
  }
  ring_->setGeometry(box.intersected(window->rect()));
  ring_->raise();
}
