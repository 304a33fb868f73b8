#pragma once

#include <QColor>

class QFrame;
class QWidget;

// The few touches every screen gives its widgets, in one place.
namespace widgetStyle {

// Paints the widget's background in `color`.
void fillBackground(QWidget& widget, const QColor& color);
// Draws the widget's text in `color`; nothing changes when it already is.
void setTextColor(QWidget& widget, const QColor& color);
// Sets the widget's font to `pixelSize` pixels (at least 1).
void setPixelSize(QWidget& widget, int pixelSize);
// A one-pixel line in the palette's divider colour, owned by `parent`.
QFrame* divider(QWidget* parent);

}  // namespace widgetStyle
