/*
 * Small helpers that each copy a widget's palette or font, change one entry and set it back, plus
 * a factory for a one-pixel divider frame.
 */
#include "app/widget_style.h"

#include "state/global.h"

#include <QFrame>

#include <algorithm>

namespace widgetStyle {

void fillBackground(QWidget& widget, const QColor& color) {
  // Without auto-fill the palette's Window colour is not painted behind the widget.
  widget.setAutoFillBackground(true);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, color);
  widget.setPalette(palette);
}

void setTextColor(QWidget& widget, const QColor& color) {
  if (widget.palette().color(QPalette::WindowText) == color) {
    return;
  }
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, color);
  widget.setPalette(palette);
}

void setPixelSize(QWidget& widget, int pixelSize) {
  QFont font = widget.font();
  font.setPixelSize(std::max(1, pixelSize));
  widget.setFont(font);
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  fillBackground(*line, Global::dividerColor);
  return line;
}

}  // namespace widgetStyle
