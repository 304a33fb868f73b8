/*
 * Builds a clickable row that lays out, left to right, a picture square, a fixed gap, a stretching
 * name label and a trailing icon button, and paints a rounded, outlined background behind them.
 * setItem copies the item into item_, and the two private child widgets hold a reference to that
 * member and read it each time they paint. All sizes are scaled by Profile::heightRatio. The
 * layout sizes are reapplied only when that ratio changes, while the icon button is resized on
 * every accepted setItem. A left press and release inside the row, Space, Return or Enter, or a
 * click on the icon button each emit tapped().
 */
#include "widgets/view_item_widget.h"

#include "app/icon_font.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/accessible_control.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>

#include <cmath>

namespace {

// Room around the row's content and around the trailing icon, before scaling.
constexpr qreal rowPaddingLeft = 12;
constexpr qreal rowPaddingRight = 4;
constexpr qreal rowPaddingVertical = 10;
constexpr qreal pictureGap = 12;
constexpr qreal iconPadding = 8;

int px(qreal size) { return static_cast<int>(std::lround(size)); }

// The area picture, scaled to the height of its square and clipped to rounded corners; an
// empty square when the picture is not shipped.
class PictureBox : public QWidget {
 public:
  // Keeps a reference to the row's item_ rather than a copy, so each repaint shows whatever
  // setItem stored last.
  explicit PictureBox(const ViewItem& item, QWidget* parent) : QWidget(parent), item_(item) {
    // Presses on the picture fall through to the row, which turns them into tapped().
    setAttribute(Qt::WA_TransparentForMouseEvents);
    accessibleControl::setRole(*this, QAccessible::Graphic);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    // The pixmap is looked up on every paint. A null result leaves the square unpainted, so only
    // the row background shows there.
    const QPixmap pixmap = icons::picture(item_.image);
    if (pixmap.isNull()) {
      return;
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), item_.imageCornerRadius, item_.imageCornerRadius);
    painter.setClipPath(clip);
    // Scales to the box height and centres the width, letting the rounded clip cut the sides. For
    // example, an 88×60 picture in a 44-pixel box scales by 0.733 to 64.5 wide, drawn from x =
    // −10.25.
    const qreal scale = static_cast<qreal>(height()) / pixmap.height();
    const qreal width = pixmap.width() * scale;
    painter.drawPixmap(QRectF((this->width() - width) / 2, 0, width, height()), pixmap,
                       QRectF(pixmap.rect()));
  }

 private:
  const ViewItem& item_;
};

// The trailing icon as a flat button: no hover or pressed tint.
class GlyphButton : public QAbstractButton {
 public:
  explicit GlyphButton(const ViewItem& item, QWidget* parent)
      : QAbstractButton(parent), item_(item) {
    setCursor(Qt::PointingHandCursor);
    // Without focus on the button, Tab stops only on the row itself.
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    // The button is the icon plus its padding, both scaled alike.
    const qreal side = width() * item_.iconSize / (item_.iconSize + 2 * iconPadding);
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    glyphs::paint(painter, item_.icon, box, item_.iconColor);
  }

 private:
  const ViewItem& item_;
};

}  // namespace

ViewItemWidget::ViewItemWidget(QWidget* parent)
    : QWidget(parent),
      layout_(new QHBoxLayout(this)),
      picture_(new PictureBox(item_, this)),
      pictureGap_(new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum)),
      name_(new QLabel(this)),
      iconButton_(new GlyphButton(item_, this)) {
  setCursor(Qt::PointingHandCursor);
  // Qt does not clear the area first, so the corners outside the rounded box show the parent.
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::TabFocus);
  accessibleControl::setRole(*this, QAccessible::Button);
  // Clicks over the name reach the row instead of the label.
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Area names come from the backend: shown as they are, never read as markup.
  name_->setTextFormat(Qt::PlainText);
  // An Ignored horizontal policy lets a long name shrink and clip instead of widening the row.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout_->addWidget(picture_);
  layout_->addItem(pictureGap_);
  layout_->addWidget(name_, 1);
  layout_->addWidget(iconButton_);
  // A click on the icon is reported as a tap on the whole row.
  connect(iconButton_, &QAbstractButton::clicked, this, &ViewItemWidget::tapped);
  // The default item equals item_, but heightRatio_ starts at 0, so this first call still gets
  // past the early return and applies every size.
  setItem(ViewItem{});
}

QString ViewItemWidget::shownName() const { return name_->text(); }

void ViewItemWidget::setItem(const ViewItem& item) {
  const qreal heightRatio = Profile::heightRatio;
  // Returns only when both the item and the ratio are unchanged. A new ratio with the same item
  // still rescales.
  if (item == item_ && heightRatio == heightRatio_) {
    return;
  }
  item_ = item;
  name_->setText(item_.name);
  setAccessibleName(item_.name);
  // The picture is named only when it shows an area (not the prompt's location pin).
  picture_->setAccessibleName(
      item_.image.startsWith(QLatin1String("assets/location")) ? QString() : item_.name);
  // Exposes the row's corner radius as a dynamic property, so code drawing a focus ring can round
  // it to match.
  setProperty("focusRingCornerRadius", item_.cornerRadius);
  QPalette palette = name_->palette();
  palette.setColor(QPalette::WindowText, item_.textColor);
  name_->setPalette(palette);
  // Layout sizes depend only on the ratio, so they are redone only when the ratio moved.
  if (heightRatio != heightRatio_) {
    applySizes(heightRatio);
  }
  // The icon's size belongs to the item.
  const int iconSide = px((item_.iconSize + 2 * iconPadding) * heightRatio_);
  iconButton_->setFixedSize(iconSide, iconSide);
  // The children paint from a reference to item_ and are not told it changed, so each one needs
  // its own update.
  update();
  picture_->update();
  iconButton_->update();
}

void ViewItemWidget::applySizes(qreal heightRatio) {
  // Stored first so that setItem's icon sizing and later equality checks see the applied ratio.
  heightRatio_ = heightRatio;
  layout_->setContentsMargins(
      px(rowPaddingLeft * heightRatio), px(rowPaddingVertical * heightRatio),
      px(rowPaddingRight * heightRatio), px(rowPaddingVertical * heightRatio));
  // With no spacing, the spacer alone separates the picture from the name.
  layout_->setSpacing(0);
  const int pictureSidePx = px(pictureSide * heightRatio);
  picture_->setFixedSize(pictureSidePx, pictureSidePx);
  QFont font = name_->font();
  // setPixelSize needs a positive size, so a very small ratio still yields 1 pixel and never 0.
  font.setPixelSize(std::max(1, px(nameSize * heightRatio)));
  font.setWeight(QFont::Normal);
  name_->setFont(font);
  pictureGap_->changeSize(px(pictureGap * heightRatio), 0, QSizePolicy::Fixed,
                          QSizePolicy::Minimum);
  // A spacer's changeSize does not notify its layout, so the layout is invalidated by hand to pick
  // up the new gap.
  layout_->invalidate();
}

void ViewItemWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal border = borderWidth;
  painter.setPen(QPen(Global::borderColor, border));
  painter.setBrush(item_.background);
  // The stroke is centred on the path, so insetting by half the border (0.75 for 1.5) keeps it
  // entirely inside the widget.
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter.drawRoundedRect(box, item_.cornerRadius, item_.cornerRadius);
}

void ViewItemWidget::setListEntry(bool selected) {
  // Replaces the Button role set in the constructor, so a row stays a list item once this is
  // called.
  accessibleControl::setRole(*this, QAccessible::ListItem);
  accessibleControl::setSelected(*this, selected);
}

void ViewItemWidget::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Holding a key down emits once, but repeats are still accepted so they do not travel to the
      // parent.
      if (!event->isAutoRepeat()) {
        Q_EMIT tapped();
      }
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void ViewItemWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Remembers a press that began on the row; a release without one emits nothing.
    pressed_ = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void ViewItemWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    event->accept();
    // Releasing outside the row after pressing on it cancels the tap.
    if (rect().contains(event->position().toPoint())) {
      Q_EMIT tapped();
    }
    return;
  }
  QWidget::mouseReleaseEvent(event);
}
