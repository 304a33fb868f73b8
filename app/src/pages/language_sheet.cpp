/*
 * Builds the bottom sheet that lists the interface languages and a separate cancel card. choices()
 * gives the values in offer order and the constructor builds its own display names in the same
 * order, so a button's name and the value it applies share one index. A choice button closes the
 * sheet and then passes its value to Global::setLanguage, while cancel only closes it.
 */
#include "pages/language_sheet.h"

#include "app/widget_style.h"
#include "l10n/language.h"
#include "state/global.h"
#include "state/profile.h"

#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Both the cancel text and MinePage's secondary text use this grey, kept here as a separate
// constant.
const QColor cancelColor(0x9E, 0x9E, 0x9E);

// Each button gets a transparent, borderless style sheet, so only its text colour marks it and the
// card behind it shows through.
QPushButton* choiceButton(const QString& text, const QColor& color, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setCursor(Qt::PointingHandCursor);
  button->setFixedHeight(LanguageSheet::choiceHeight);
  QFont font = button->font();
  font.setPixelSize(LanguageSheet::choiceTextSize);
  button->setFont(font);
  button->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }")
          .arg(color.name()));
  return button;
}

}  // namespace

// Built once, on first use, and kept for the rest of the run. The empty first entry lines up with
// the follow-system name at index 0 in the constructor. Every later entry is a code from
// chooseableLanguages().
const QStringList& LanguageSheet::choices() {
  static const QStringList values = [] {
    QStringList codes{QString()};
    for (const LanguageEntry& entry : chooseableLanguages()) {
      codes.append(entry.code());
    }
    return codes;
  }();
  return values;
}

LanguageSheet::LanguageSheet(QWidget* window) : BottomSheet(window), cancel_(nullptr) {
  const AppLocalizations& texts = Global::l10n();
  // The languages are named in themselves, whatever the interface's language.
  QStringList names{texts.followSystem()};
  // names.at(i) below depends on this loop walking chooseableLanguages() in the same order as
  // choices(), behind the same single leading entry.
  for (const LanguageEntry& entry : chooseableLanguages()) {
    names.append(entry.displayName);
  }

  auto* group = new OverlayCard(groupRadius, false, card());
  auto* groupColumn = new QVBoxLayout(group);
  groupColumn->setContentsMargins(0, 0, 0, 0);
  groupColumn->setSpacing(0);
  for (qsizetype i = 0; i < choices().size(); ++i) {
    const QString choice = choices().at(i);
    // The check runs once, when the sheet is built, so the highlight shows the language in force
    // as the sheet opened.
    const QColor color = choice == Profile::language ? Global::mainColor : Global::textColor;
    // Dividers go only between buttons, so N choices get N − 1 dividers.
    if (i > 0) {
      groupColumn->addWidget(widgetStyle::divider(group));
    }
    QPushButton* button = choiceButton(names.at(i), color, group);
    // Each button's lambda keeps its own copy of its choice value.
    connect(button, &QAbstractButton::clicked, this, [this, choice] {
      dismiss();
      Global::setLanguage(choice);
    });
    groupColumn->addWidget(button);
    choiceButtons_.append(button);
  }

  auto* cancelCard = new OverlayCard(groupRadius, false, card());
  auto* cancelColumn = new QVBoxLayout(cancelCard);
  cancelColumn->setContentsMargins(0, 0, 0, 0);
  cancel_ = choiceButton(texts.cancel(), cancelColor, cancelCard);
  cancelColumn->addWidget(cancel_);
  connect(cancel_, &QAbstractButton::clicked, this, &ModalOverlay::dismiss);

  column()->setContentsMargins(margin, margin, margin, margin);
  column()->setSpacing(margin);
  column()->addWidget(group);
  column()->addWidget(cancelCard);
}

LanguageSheet* LanguageSheet::open(QWidget* window) {
  // rise() brings the sheet up. The caller may keep the pointer, but it does not own the sheet.
  auto* sheet = new LanguageSheet(window);  // owned by the window
  sheet->rise();
  return sheet;
}
