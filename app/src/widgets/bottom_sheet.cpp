#include "widgets/bottom_sheet.h"

#include <QVBoxLayout>

BottomSheet::BottomSheet(QWidget* window)
    : ModalOverlay(window, Outside::closes, new QWidget), column_(new QVBoxLayout(card())) {
  // The sheet itself is see-through: its groups draw their own cards.
  card()->setAttribute(Qt::WA_NoSystemBackground);
  rising_.setStartValue(0.0);
  rising_.setEndValue(1.0);
  rising_.setDuration(riseMilliseconds);
  rising_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&rising_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    risen_ = value.toReal();
    placeCard();
  });
}

void BottomSheet::rise() {
  risen_ = 0;
  open();
  rising_.start();
}

void BottomSheet::placeCard() {
  // The card may not go below its layout's minimum, so its own height decides where it
  // stands.
  card()->resize(width(), layoutHeightFor(*column_, width()));
  card()->move(0, height() - qRound(card()->height() * risen_));
}
