/*
 * Shows a still picture under a title bar as a page pushed onto the navigator; a file-local widget
 * paints it into the rectangle the page computes. open pushes a fresh instance, build sets the
 * page number and styles the title bar, and close emits closed and pops the page if it is on top.
 * Once closing_ is set, build and close do nothing more, so a page on its way out is not rebuilt
 * or closed twice.
 */
#include "pages/remember_me.h"

#include "app/icon_font.h"
#include "app/page_navigator.h"
#include "app/widget_style.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/title_bar.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

// The picture, covering the window's size from the body's top; the body clips the rest.
class CoverPicture : public QWidget {
 public:
  explicit CoverPicture(const RememberMe& page, QWidget* parent) : QWidget(parent), page_(page) {}

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    const QPixmap pixmap = icons::picture(QString::fromLatin1(RememberMe::pictureKey));
    // No picture loaded: nothing is painted, and the page's white background shows.
    if (pixmap.isNull()) {
      return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(page_.pictureRect(), pixmap, QRectF(pixmap.rect()));
  }

 private:
  // Held by reference: this widget is a child of the page, so Qt destroys it with the page and it
  // never outlives what it refers to.
  const RememberMe& page_;
};

}  // namespace

RememberMe::RememberMe(QWidget* parent)
    : Page(parent), titleBar_(new TitleBar(this)), picture_(new CoverPicture(*this, this)) {
  widgetStyle::fillBackground(*this, Qt::white);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(titleBar_);
  column->addWidget(picture_, 1);
  connect(titleBar_, &TitleBar::back, this, &RememberMe::close);
}

RememberMe* RememberMe::open() {
  if (!Global::navigator) {
    return nullptr;
  }
  auto page = std::make_unique<RememberMe>();
  RememberMe* shown = page.get();
  Global::navigator->push(std::move(page));
  return shown;
}

void RememberMe::build() {
  if (closing_) {
    return;
  }
  // Sets its page number but clears currentState, so no page object is registered while this one
  // shows.
  Global::currentState = nullptr;
  Global::currentPage = pageNumber;
  const AppLocalizations& texts = Global::l10n();
  Global::changeLocalization(texts);
  // The theme's title bar: white, with a black arrow and title.
  titleBar_->setLook(Qt::white, Qt::black, Profile::heightRatio);
  titleBar_->setTitle(texts.rememberMe());
  picture_->update();
}

QRectF RememberMe::pictureRect() const {
  const QPixmap pixmap = icons::picture(QString::fromLatin1(pictureKey));
  // Uses the window's size rather than this widget's, so the picture's scale does not depend on
  // the title bar's height.
  const QSizeF area = window() ? QSizeF(window()->size()) : QSizeF(size());
  if (pixmap.isNull() || area.isEmpty()) {
    return {};
  }
  // Example: a 1000x500 picture over a 400x800 area expands to 1600x800, giving x = (400 - 1600) /
  // 2 = -600 and y = 0, centred with the sides cut off.
  const QSizeF covered = QSizeF(pixmap.size()).scaled(area, Qt::KeepAspectRatioByExpanding);
  return {(area.width() - covered.width()) / 2, (area.height() - covered.height()) / 2,
          covered.width(), covered.height()};
}

void RememberMe::close() {
  if (closing_) {
    return;
  }
  closing_ = true;
  Q_EMIT closed();
  // Pops only while this page is on top, so a close arriving after another page was pushed never
  // removes that other page.
  if (Global::navigator && Global::navigator->current() == this) {
    Global::navigator->pop();
  }
}
