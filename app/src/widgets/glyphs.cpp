/*
 * Draws each glyph on a 24-by-24 grid. paint() saves the painter, maps the grid onto the box with
 * a translate and a scale, and fills shapes in the given colour. Some glyphs switch to strokes
 * whose width is also in grid units. The painter is restored at the end, so the caller's pen,
 * brush and transform come back unchanged.
 */
#include "widgets/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace glyphs {

namespace {

constexpr qreal grid = 24;
constexpr qreal stroke = 2;

// With the odd-even fill, only the band between the two circles is filled. For example, ring(10,
// 8) is a ring 2 units thick.
QPainterPath ring(qreal outer, qreal inner) {
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  path.addEllipse(QPointF(12, 12), outer, outer);
  path.addEllipse(QPointF(12, 12), inner, inner);
  return path;
}

void strokeWith(QPainter& painter, const QColor& color, Qt::PenCapStyle cap) {
  // The pen is set after the scale, so its width is in grid units: in a 48-pixel box it draws 4
  // pixels wide.
  QPen pen(color, stroke, Qt::SolidLine, cap, Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
}

}  // namespace

void paint(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  // For example, a 45-pixel box gives a scale of 1.875.
  painter.scale(box.width() / grid, box.height() / grid);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  switch (glyph) {
    case Glyph::forward:
      painter.drawPolygon(
          QPolygonF({{6.23, 20.23}, {8, 22}, {18, 12}, {8, 2}, {6.23, 3.77}, {14.46, 12}}));
      break;
    case Glyph::back:
      painter.drawPolygon(QPolygonF(
          {{17.51, 3.87}, {15.73, 2.1}, {5.84, 12}, {15.73, 21.9}, {17.5, 20.13}, {9.38, 12}}));
      break;
    case Glyph::checkCircle: {
      QPainterPath path;
      // Under the odd-even rule, the check-mark polygon inside the circle becomes a hole.
      path.setFillRule(Qt::OddEvenFill);
      path.addEllipse(QPointF(12, 12), 10, 10);
      path.addPolygon(
          QPolygonF({{10, 17}, {5, 12}, {6.41, 10.59}, {10, 14.17}, {17.59, 6.58}, {19, 8}}));
      path.closeSubpath();
      painter.drawPath(path);
      break;
    }
    case Glyph::circle:
      painter.drawPath(ring(10, 8));
      break;
    case Glyph::arrowCircle:
      painter.drawPath(ring(10, 8));
      // strokeWith clears the brush, so the arrow's polyline is drawn as a line and not filled.
      strokeWith(painter, color, Qt::FlatCap);
      painter.drawLine(QPointF(7.5, 12), QPointF(15.5, 12));
      painter.drawPolyline(QPolygonF({{12, 8.2}, {15.8, 12}, {12, 15.8}}));
      break;
    case Glyph::pause:
      painter.drawRect(QRectF(6, 5, 4, 14));
      painter.drawRect(QRectF(14, 5, 4, 14));
      break;
    case Glyph::power: {
      // The bar is filled while the brush is still the colour, before the switch to strokes.
      painter.drawRect(QRectF(11, 3, 2, 10));
      // The ring opens at the top, around the bar: from 50° clockwise round to 130°.
      strokeWith(painter, color, Qt::FlatCap);
      const QRectF circle(4, 4, 16, 16);
      QPainterPath arc;
      arc.arcMoveTo(circle, 50);
      // Qt measures angles counter-clockwise from 3 o'clock, so a span of -280 goes clockwise from
      // 50° and ends at 130°, leaving an 80° gap at the top.
      arc.arcTo(circle, 50, -280);
      painter.drawPath(arc);
      break;
    }
  }
  painter.restore();
}

}  // namespace glyphs
