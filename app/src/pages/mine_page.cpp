#include "pages/mine_page.h"

#include "app/icon_font.h"
#include "app/scaling.h"
#include "state/global.h"
#include "state/profile.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr double margin = 16;
constexpr double cardPadding = 16;
constexpr double cardRadius = 8;
constexpr double userIconSize = 28;
constexpr double userTextSize = 16;
constexpr double iconTextGap = 12;

void paintText(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

MinePage::MinePage(QWidget* parent)
    : Page(parent),
      column_(nullptr),
      header_(new QFrame),
      userIcon_(new QLabel(QString(QChar(icons::account)))),
      userLabel_(new QLabel) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Global::backColor);
  setPalette(palette);

  // One scrolling column: the header card first, the settings below it.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  content->setPalette(palette);
  column_ = new QVBoxLayout(content);
  column_->addWidget(header_);
  column_->addStretch();
  scroll->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  header_->setObjectName(QStringLiteral("accountHeader"));
  userLabel_->setObjectName(QStringLiteral("userName"));
  userLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  paintText(userIcon_, Global::textColor);
  paintText(userLabel_, Global::textColor);
  auto* row = new QHBoxLayout(header_);
  row->addWidget(userIcon_);
  row->addWidget(userLabel_, 1);
}

void MinePage::build() {
  Global::currentState = this;
  Global::currentPage = pageNumber;
  Profile::windowSize = QSizeF(window()->size());
  Global::changeLocalization(Global::l10n());
  const AppLocalizations& texts = Global::l10n();

  const int pad = scaled(cardPadding);
  column_->setContentsMargins(scaled(margin), scaled(margin), scaled(margin), scaled(margin));
  header_->setStyleSheet(
      QStringLiteral("QFrame#accountHeader { background: %1; border-radius: %2px; }")
          .arg(Global::brightColor.name())
          .arg(scaled(cardRadius)));
  header_->layout()->setContentsMargins(pad, pad, pad, pad);
  header_->layout()->setSpacing(scaled(iconTextGap));
  userIcon_->setFont(icons::font(scaled(userIconSize)));
  QFont textFont = userLabel_->font();
  textFont.setPixelSize(std::max(1, scaled(userTextSize)));
  userLabel_->setFont(textFont);
  userLabel_->setText(texts.userPrefix() + Profile::userName);
}
