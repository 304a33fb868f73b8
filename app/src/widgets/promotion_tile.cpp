#include "widgets/promotion_tile.h"

#include "app/icon_font.h"
#include "app/scaling.h"
#include "state/global.h"
#include "widgets/glyphs.h"

#include <QPainter>

PromotionTile::PromotionTile(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_NoSystemBackground);
}

void PromotionTile::setTitle(const QString& title, qreal heightRatio) {
  if (title == text() && heightRatio == heightRatio_) {
    return;
  }
  setText(title);
  if (heightRatio != heightRatio_) {
    heightRatio_ = heightRatio;
    updateGeometry();
  }
  update();
}

QSize PromotionTile::sizeHint() const {
  return {px(200 * heightRatio_), px(tileHeight * heightRatio_)};
}

void PromotionTile::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Global::brightColor);
  const qreal radius = cornerRadius * heightRatio_;
  painter.drawRoundedRect(QRectF(rect()), radius, radius);

  const qreal pad = padding * heightRatio_;
  const qreal icon = iconSize * heightRatio_;
  const qreal middle = height() / 2.0;

  painter.setPen(Qt::white);
  painter.setFont(icons::font(px(icon)));
  const QRectF leading(pad, middle - icon / 2, icon, icon);
  painter.drawText(leading, Qt::AlignCenter, QString(QChar(icons::promotion)));

  const QRectF trailing(width() - pad - icon, middle - icon / 2, icon, icon);
  glyphs::paint(painter, glyphs::Glyph::arrowCircle, trailing, Qt::white);

  QFont titleFont = font();
  titleFont.setPixelSize(px(titleSize * heightRatio_));
  painter.setFont(titleFont);
  painter.setPen(Qt::white);
  const QRectF title(leading.right() + pad, 0, trailing.left() - pad - leading.right() - pad,
                     height());
  painter.drawText(title, Qt::AlignVCenter | Qt::AlignLeft, text());
}
