#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// Small vector symbols the screens draw in any colour at any size: the trailing icons of
// the area rows, the symbols of the connect control and the promotion tile's arrow. They
// are drawn on a 24-unit grid scaled to the box, so they stay sharp at every height ratio.
namespace glyphs {

enum class Glyph {
  forward,      // a forward chevron
  back,         // a back chevron, as title bars show it
  checkCircle,  // a check mark cut out of a filled circle
  circle,       // an empty circle
  arrowCircle,  // an arrow pointing right inside a circle
  pause,        // two upright bars
  power,        // the power symbol: an open ring with a bar through its gap
};

// Draws `glyph` filling the square box `box` in `color`.
void paint(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color);

}  // namespace glyphs
