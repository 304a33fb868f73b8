#pragma once

#include <QPalette>

class QApplication;

// The one theme of the application: dark, with the page background of the palette, white
// text, no highlight tints, the text cursor in violet.
QPalette customDarkTheme();

// Installs the theme on the application (style, palette, tooltips).
void applyCustomDarkTheme(QApplication& application);
