#include "pages/my_home.h"

#include "app/scaling.h"
#include "app/widget_style.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/bottom_navigation_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr double appBarHeight = 56;
constexpr double titleSize = 20;

}  // namespace

MyHome::MyHome(PageFactory pages, QWidget* parent)
    : Page(parent),
      pages_(std::move(pages)),
      appBar_(new QWidget(this)),
      title_(new QLabel(appBar_)),
      body_(new QWidget(this)),
      navigation_(new BottomNavigationWidget(
          homeTab, [this](int index) { select(index); }, this)) {
  widgetStyle::fillBackground(*this, Global::backColor);
  // A flat bar in the page colour: no shadow, also while content scrolls under it.
  widgetStyle::fillBackground(*appBar_, Global::backColor);
  title_->setObjectName(QStringLiteral("shellTitle"));
  title_->setAlignment(Qt::AlignCenter);
  QPalette titlePalette = title_->palette();
  titlePalette.setColor(QPalette::WindowText, Global::textColor);
  title_->setPalette(titlePalette);
  auto* bar = new QHBoxLayout(appBar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(title_);

  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(appBar_);
  column->addWidget(body_, 1);
  column->addWidget(navigation_);

  mountPage();
  buildChrome();
}

MyHome::~MyHome() = default;

void MyHome::build() {
  buildChrome();
  if (page_) {
    page_->build();
  }
}

void MyHome::select(int index) {
  if (index == selected_ || index < 0 || index >= BottomNavigationWidget::itemCount) {
    return;
  }
  selected_ = index;
  // The page being left goes at once, with everything it started; the new one begins
  // from scratch.
  page_.reset();
  mountPage();
  build();
}

void MyHome::mountPage() {
  page_ = pages_ ? pages_(selected_) : nullptr;
  if (page_) {
    page_->setParent(body_);
    body_->layout()->addWidget(page_.get());
    page_->show();
  }
}

void MyHome::buildChrome() {
  const AppLocalizations& texts = Global::l10n();
  title_->setText(selected_ == homeTab ? texts.homeTabTitle() : texts.mineTabTitle());
  QFont titleFont = title_->font();
  titleFont.setPixelSize(std::max(1, scaled(titleSize)));
  titleFont.setWeight(QFont::Medium);
  title_->setFont(titleFont);
  appBar_->setFixedHeight(scaled(appBarHeight));
  navigation_->setIndex(selected_);
  navigation_->build();
}

void MyHome::changeEvent(QEvent* event) {
  // The application's language changed: the title and the labels follow at once.
  if (event->type() == QEvent::LanguageChange) {
    buildChrome();
  }
  Page::changeEvent(event);
}

void MyHome::resizeEvent(QResizeEvent* event) {
  // A new window size may come with a new height ratio.
  buildChrome();
  Page::resizeEvent(event);
}
