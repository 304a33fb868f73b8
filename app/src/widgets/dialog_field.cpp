/*
 * Builds one labelled input field from Options. It sets up the label, a decorative icon glyph, and
 * a line edit with the hint, maximum length, input hints and optional password echo. A stylesheet
 * draws the underline and switches it to the accent colour on focus. The label sits above a row
 * made of the icon and the line, and text() reads the line's content.
 */
#include "widgets/dialog_field.h"

#include "app/icon_font.h"
#include "state/global.h"
#include "widgets/accessible_control.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int labelSize = 13;
constexpr int textSize = 16;
constexpr int iconSize = 20;
constexpr int minimumLineWidth = 220;
// The password mark: U+2022 BULLET, whatever the style would draw.
constexpr int bulletCodePoint = 0x2022;

}  // namespace

DialogField::DialogField(const Options& options, QWidget* parent)
    : QWidget(parent),
      label_(new QLabel(options.label, this)),
      icon_(new QLabel(QString(QChar(options.icon)), this)),
      line_(new QLineEdit(this)) {
  QFont labelFont = label_->font();
  labelFont.setPixelSize(labelSize);
  label_->setFont(labelFont);
  QPalette labelPalette = label_->palette();
  // The label and the icon are both white at alpha 179 of 255.
  labelPalette.setColor(QPalette::WindowText, QColor(255, 255, 255, 179));
  label_->setPalette(labelPalette);

  icon_->setFont(icons::font(iconSize));
  accessibleControl::setDecorative(*icon_);
  QPalette iconPalette = icon_->palette();
  iconPalette.setColor(QPalette::WindowText, QColor(255, 255, 255, 179));
  icon_->setPalette(iconPalette);

  // The label names the field for assistive technology.
  label_->setBuddy(line_);
  line_->setPlaceholderText(options.hint);
  // Typed or pasted text beyond maxLength is cut off by the line edit.
  line_->setMaxLength(options.maxLength);
  line_->setInputMethodHints(options.inputKind);
  // The line never gets narrower than 220 pixels, however tight the dialog is.
  line_->setMinimumWidth(minimumLineWidth);
  if (options.hidden) {
    line_->setEchoMode(QLineEdit::Password);
  }
  QFont lineFont = line_->font();
  lineFont.setPixelSize(textSize);
  line_->setFont(lineFont);
  // %1 is the bullet's code point as a number and %2 is the main colour's name. Unfocused, the
  // underline is 1 pixel of white at alpha 153; focused, it is 2 pixels in the main colour.
  line_->setStyleSheet(
      QStringLiteral("QLineEdit { background: transparent; color: white; border: none; "
                     "border-bottom: 1px solid rgba(255, 255, 255, 153); padding: 6px 0; "
                     "lineedit-password-character: %1; }"
                     "QLineEdit:focus { border-bottom: 2px solid %2; }")
          .arg(bulletCodePoint)
          .arg(Global::mainColor.name()));

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(icon_);
  // The line takes the row's spare width with stretch 1, while the icon keeps its own size.
  row->addWidget(line_, 1);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 8);
  column->setSpacing(2);
  column->addWidget(label_);
  column->addLayout(row);
}

QString DialogField::text() const { return line_->text(); }
