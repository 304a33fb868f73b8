#pragma once

#include <QAccessible>

class QWidget;

// What assistive technology (AT-SPI on Linux, NSAccessibility on macOS) is told about the
// client's own painted controls. Qt describes its standard widgets by itself; a control
// of ours says here which role it plays, and its states, and gets an interface that
// reports them with its accessible name and description, acts on a press like a click or
// Space, and hides what it paints inside (icon-font glyphs, which would be read out as
// private-use characters). The interface is made by a factory installed once (install()).
namespace accessibleControl {

// Installs the factory; call once, after the application object exists.
void install();

// The role the widget plays; without one the widget is left to Qt.
void setRole(QWidget& widget, QAccessible::Role role);
// Checkable control (switch, connect control): checked or not.
void setChecked(QWidget& widget, bool checked);
// Entry of a list or tab of a bar: the one chosen.
void setSelected(QWidget& widget, bool selected);
// Working on something (the connect control while connecting).
void setBusy(QWidget& widget, bool busy);
// A picture or glyph that says nothing: read neither as text nor as a name.
void setDecorative(QWidget& widget);

// Tells assistive technology that the control's name, description or states changed.
void announceChange(QWidget& widget);
// Has `widget` (a toast) read out at once as an alert.
void announceAlert(QWidget& widget);

}  // namespace accessibleControl
