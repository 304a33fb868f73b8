#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

// One input field of a dialog: a label above, an icon in front of the line, the hint
// inside it while it is empty, and an underline in the accent colour while it has the
// focus. It shows no character counter; the line stops at its maximum length.
class DialogField : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    char16_t icon = 0;  // a glyph of the icon font
    QString label;
    QString hint;
    int maxLength = 32767;
    bool hidden = false;  // each character shown as "•"
    Qt::InputMethodHints inputKind = Qt::ImhNone;
  };

  explicit DialogField(const Options& options, QWidget* parent = nullptr);

  [[nodiscard]] QString text() const;
  [[nodiscard]] QLineEdit* line() const { return line_; }
  [[nodiscard]] QLabel* label() const { return label_; }

 private:
  QLabel* label_;
  QLabel* icon_;
  QLineEdit* line_;
};
