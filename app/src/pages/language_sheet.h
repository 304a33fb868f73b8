#pragma once

#include "widgets/bottom_sheet.h"

#include <QList>

class QPushButton;

// The sheet that chooses the interface language: "System", "简体中文" and "English" in one
// group, the current choice in the accent colour, and a separate grey "Cancel". A choice
// applies at once and closes the sheet; cancel only closes it.
class LanguageSheet : public BottomSheet {
  Q_OBJECT

 public:
  static constexpr int choiceTextSize = 18;
  static constexpr int choiceHeight = 56;
  static constexpr int groupRadius = 12;
  static constexpr int margin = 8;

  // The values Global::setLanguage takes, in the order they are offered.
  static const QStringList& choices();

  static LanguageSheet* open(QWidget* window);

  [[nodiscard]] const QList<QPushButton*>& choiceButtons() const { return choiceButtons_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }

 private:
  explicit LanguageSheet(QWidget* window);

  QList<QPushButton*> choiceButtons_;
  QPushButton* cancel_;
};
