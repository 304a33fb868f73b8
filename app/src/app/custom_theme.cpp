#include "app/custom_theme.h"

#include <QApplication>
#include <QStyleFactory>

QPalette customDarkTheme() {
  QPalette palette;
  const QColor page = QColor::fromRgba(0xFF2B2A37);
  const QColor card = QColor::fromRgba(0xFF1F1F1F);
  const QColor white = Qt::white;
  const QColor none = QColor::fromRgba(0x00000000);
  palette.setColor(QPalette::Window, page);
  palette.setColor(QPalette::Base, card);
  palette.setColor(QPalette::AlternateBase, QColor::fromRgba(0xFF1F1F32));
  palette.setColor(QPalette::Button, card);
  palette.setColor(QPalette::WindowText, white);
  palette.setColor(QPalette::Text, white);
  palette.setColor(QPalette::ButtonText, white);
  palette.setColor(QPalette::BrightText, white);
  palette.setColor(QPalette::ToolTipBase, card);
  palette.setColor(QPalette::ToolTipText, white);
  palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 153));
  // Controls show no highlight tint; selected text keeps a visible but quiet mark.
  palette.setColor(QPalette::Highlight, QColor::fromRgba(0xFF6949C7));
  palette.setColor(QPalette::HighlightedText, white);
  palette.setColor(QPalette::Light, none);
  palette.setColor(QPalette::Midlight, none);
  palette.setColor(QPalette::Disabled, QPalette::Text, Qt::gray);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::gray);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::gray);
  return palette;
}

void applyCustomDarkTheme(QApplication& application) {
  // One look on every desktop, whatever the platform theme.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(fusion);
  }
  QApplication::setPalette(customDarkTheme());
  application.setStyleSheet(
      QStringLiteral("QLineEdit, QTextEdit { selection-background-color: #6949C7; }"));
}
