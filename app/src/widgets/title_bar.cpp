#include "widgets/title_bar.h"

#include "app/scaling.h"
#include "app/widget_style.h"
#include "state/global.h"
#include "widgets/glyphs.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

constexpr qreal trailingMargin = 12;

}  // namespace

// The back arrow as a flat button in a square as high as the bar: no hover or pressed
// tint.
class TitleBar::Arrow : public QAbstractButton {
 public:
  explicit Arrow(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setObjectName(QStringLiteral("backArrow"));
  }
  void setColor(const QColor& color) {
    color_ = color;
    update();
  }
  void setArrowSide(int side) {
    side_ = side;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    const QRectF box((width() - side_) / 2.0, (height() - side_) / 2.0, side_, side_);
    glyphs::paint(painter, glyphs::Glyph::back, box, color_);
  }

 private:
  QColor color_;
  int side_ = 26;
};

TitleBar::TitleBar(QWidget* parent)
    : QWidget(parent),
      row_(new QHBoxLayout(this)),
      back_(new Arrow(this)),
      title_(new QLabel(this)) {
  setAutoFillBackground(true);
  title_->setObjectName(QStringLiteral("pageTitle"));
  row_->setSpacing(0);
  row_->addWidget(back_);
  row_->addWidget(title_, 1);
  connect(back_, &QAbstractButton::clicked, this, &TitleBar::back);
}

void TitleBar::setLook(const QColor& background, const QColor& foreground, qreal heightRatio) {
  back_->setAccessibleName(Global::l10n().back());
  widgetStyle::fillBackground(*this, background);
  widgetStyle::setTextColor(*title_, foreground);
  back_->setColor(foreground);
  if (heightRatio == heightRatio_) {
    return;
  }
  heightRatio_ = heightRatio;
  const int height = px(barHeight * heightRatio);
  setFixedHeight(height);
  back_->setFixedSize(height, height);
  back_->setArrowSide(px(arrowSize * heightRatio));
  row_->setContentsMargins(0, 0, px(trailingMargin * heightRatio), 0);
  QFont font = title_->font();
  font.setPixelSize(px(titleSize * heightRatio));
  font.setWeight(QFont::Medium);
  title_->setFont(font);
}

QAbstractButton* TitleBar::backButton() const { return back_; }

void TitleBar::setTitle(const QString& title) { title_->setText(title); }

void TitleBar::addTrailing(QWidget* widget) { row_->addWidget(widget, 0, Qt::AlignVCenter); }
