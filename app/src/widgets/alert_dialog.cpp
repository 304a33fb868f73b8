#include "widgets/alert_dialog.h"

#include "app/scaling.h"
#include "state/global.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The dialog's own measures, as the platform's alert dialogs have them (not scaled).
constexpr int dialogMinimumWidth = 280;
constexpr int windowInset = 40;
constexpr int padding = 24;
constexpr int titleGap = 20;
constexpr int actionsGap = 16;
constexpr int actionsBottom = 8;

QLabel* textLabel(int pixelSize, bool bold, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Global::textColor);
  label->setPalette(palette);
  label->hide();
  return label;
}

// The widest line of a label's text at its font.
int widestLine(const QLabel& label) {
  if (label.isHidden()) {
    return 0;
  }
  const QFontMetrics metrics(label.font());
  int widest = 0;
  for (const QString& line : label.text().split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  return widest;
}

}  // namespace

AlertDialog::AlertDialog(QWidget* window, qreal heightRatio, Outside outside)
    : ModalOverlay(window, outside, new OverlayCard(cornerRadius * heightRatio)),
      heightRatio_(heightRatio),
      column_(new QVBoxLayout(card())),
      actionRow_(new QHBoxLayout),
      title_(textLabel(px(titleSize * heightRatio), true, card())),
      titleGap_(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)),
      message_(textLabel(px(messageSize * heightRatio), false, card())) {
  column_->setContentsMargins(padding, padding, padding, actionsBottom);
  column_->setSpacing(0);
  column_->addWidget(title_);
  column_->addItem(titleGap_);
  column_->addWidget(message_);
  column_->addSpacing(actionsGap);
  column_->addLayout(actionRow_);
  actionRow_->addStretch(1);
  actionRow_->setSpacing(8);
}

void AlertDialog::setTitle(const QString& title) {
  title_->setText(title);
  title_->setVisible(!title.isEmpty());
  titleGap_->changeSize(0, title.isEmpty() ? 0 : titleGap, QSizePolicy::Minimum,
                        QSizePolicy::Fixed);
  column_->invalidate();
}

void AlertDialog::setMessage(const QString& message, qreal pixelSize) {
  QFont font = message_->font();
  font.setPixelSize(px(pixelSize * heightRatio_));
  message_->setFont(font);
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
}

void AlertDialog::addContent(QWidget* content) {
  // Fields go after the message and before the gap above the actions.
  const int beforeActions = column_->indexOf(actionRow_) - 1;
  column_->insertWidget(beforeActions, content);
}

QPushButton* AlertDialog::addAction(const QString& text) {
  auto* action = new QPushButton(text, card());
  QFont font = action->font();
  font.setPixelSize(px(actionSize * heightRatio_));
  font.setWeight(QFont::Bold);
  action->setFont(font);
  action->setCursor(Qt::PointingHandCursor);
  action->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; "
                                       "border: none; padding: 8px; }")
                            .arg(Global::mainColor.name()));
  actionRow_->addWidget(action);
  actions_.append(action);
  return action;
}

void AlertDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier && !actions_.isEmpty()) {
    // A field passes Enter on to here; a focused action has already taken it.
    if (!event->isAutoRepeat() && actions_.first()->isEnabled()) {
      actions_.first()->click();
    }
    event->accept();
    return;
  }
  ModalOverlay::keyPressEvent(event);
}

QString AlertDialog::title() const { return title_->text(); }

QString AlertDialog::message() const { return message_->text(); }

void AlertDialog::placeCard() {
  const int widest = std::max(dialogMinimumWidth, width() - 2 * windowInset);
  // As wide as the longest line or field asks for, within the window's inset.
  int natural = std::max(widestLine(*title_), widestLine(*message_));
  for (int i = 0; i < column_->count(); ++i) {
    if (QWidget* content = column_->itemAt(i)->widget();
        content != nullptr && content != title_ && content != message_) {
      natural = std::max(natural, content->sizeHint().width());
    }
  }
  natural = std::max(natural, actionRow_->sizeHint().width());
  const int cardWidth = std::clamp(natural + 2 * padding + 2, dialogMinimumWidth, widest);
  const int cardHeight = layoutHeightFor(*column_, cardWidth);
  card()->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth,
                      cardHeight);
}
