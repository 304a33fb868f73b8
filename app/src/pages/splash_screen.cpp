#include "pages/splash_screen.h"

#include "app/icon_font.h"
#include "app/page_navigator.h"
#include "state/global.h"
#include "state/profile.h"

#include <QLabel>
#include <QTimer>

namespace {

// Fractions of the window that place the logo block and the slogan.
constexpr double blockLeft = 0.22;
constexpr double blockTop = 0.18;
constexpr double blockWidth = 0.56;
constexpr double logoWidth = 0.28;
constexpr double sloganBottomGap = 0.05;
// Sizes scaled by the height ratio.
constexpr double logoTitleGap = 25;
constexpr double titleSize = 28;
constexpr double sloganSize = 18;
constexpr double sloganLineHeight = 2.0;

QLabel* whiteLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Global::textColor);
  label->setPalette(palette);
  return label;
}

QFont pixelFont(const QFont& base, int pixelSize) {
  QFont font = base;
  font.setPixelSize(std::max(1, pixelSize));
  return font;
}

}  // namespace

SplashScreen::SplashScreen(MyHome::PageFactory tabPages, QWidget* parent)
    : Page(parent),
      tabPages_(std::move(tabPages)),
      logo_(new QLabel(this)),
      title_(whiteLabel(this)),
      slogan_(whiteLabel(this)) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Global::backColor);
  setPalette(palette);
  logo_->setObjectName(QStringLiteral("splashLogo"));
  logo_->setAlignment(Qt::AlignCenter);
  title_->setObjectName(QStringLiteral("splashTitle"));
  title_->setText(productTitle());
  slogan_->setObjectName(QStringLiteral("splashSlogan"));
  slogan_->setText(slogan());
  QTimer::singleShot(handOverMs, this, &SplashScreen::handOver);
}

QString SplashScreen::productTitle() { return QStringLiteral("Orvan加速器"); }

QString SplashScreen::slogan() { return QStringLiteral("极速稳定 畅享全球网络"); }

void SplashScreen::build() {
  Global::currentState = this;
  Global::currentPage = pageNumber;
  Profile::windowSize = QSizeF(window()->size());
  Global::changeLocalization(Global::l10n());

  const double width = this->width();
  const double height = this->height();
  const double ratio = Profile::heightRatio;

  // The block: the logo, a gap and the title, centred one under the other.
  const int left = qRound(width * blockLeft);
  const int top = qRound(height * blockTop);
  const int block = qRound(width * blockWidth);
  const int logoSide = qRound(width * logoWidth);
  const QPixmap picture = icons::picture(QStringLiteral("assets/logo.png"));
  // Without the picture the logo keeps its square place, so the title does not jump.
  const int logoHeight =
      picture.isNull() ? logoSide : qRound(logoSide * double(picture.height()) / picture.width());
  logo_->setPixmap(picture.isNull() ? QPixmap()
                                    : picture.scaled(logoSide, logoHeight, Qt::IgnoreAspectRatio,
                                                     Qt::SmoothTransformation));
  const double blockCentre = width * (blockLeft + blockWidth / 2);
  logo_->setGeometry(qRound(blockCentre - logoSide / 2.0), top, logoSide, logoHeight);

  title_->setFont(pixelFont(font(), qRound(titleSize * ratio)));
  const int titleTop = top + logoHeight + qRound(logoTitleGap * ratio);
  title_->setGeometry(left, titleTop, block, title_->sizeHint().height());

  // One line whose box is twice the font size high, its lower edge 5 % above the bottom.
  const int sloganPixels = qRound(sloganSize * ratio);
  const int sloganBox = qRound(sloganSize * sloganLineHeight * ratio);
  slogan_->setFont(pixelFont(font(), sloganPixels));
  const int sloganBottom = qRound(height * (1.0 - sloganBottomGap));
  slogan_->setGeometry(0, sloganBottom - sloganBox, qRound(width), sloganBox);
}

void SplashScreen::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  // The screen is laid out from the window size: a resize lays it out again. Once the
  // shell has taken over, this page only fades out and must not register itself again.
  if (!handedOver_) {
    build();
  }
}

void SplashScreen::handOver() {
  if (handedOver_ || !Global::navigator || Global::navigator->current() != this) {
    return;
  }
  handedOver_ = true;
  Global::navigator->replace(std::make_unique<MyHome>(std::move(tabPages_)));
}
