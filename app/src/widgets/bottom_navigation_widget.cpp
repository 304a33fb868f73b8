/*
 * Builds the bottom tab bar in two steps. The constructor makes one cell per tab, each holding a
 * glyph and a label, connects each cell's click to onTap_ with that cell's index, and then calls
 * build(). build() takes the texts, sizes and colours from the global state and applies them to
 * the cells that already exist, so it can run again at any time without making new widgets.
 * setIndex() calls it only when the selection actually changes.
 */
#include "widgets/bottom_navigation_widget.h"

#include "app/icon_font.h"
#include "app/scaling.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/accessible_control.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr double barHeight = 56;
constexpr double iconSize = 24;
constexpr double labelSize = 12;

// One tab: the whole cell is the click target; the glyph and the label only show.
class NavigationItem : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;

 protected:
  // The cell itself draws nothing: the bar's background shows through, and there is no
  // pressed or hover tint.
  void paintEvent(QPaintEvent*) override {}
};

// Only the WindowText role changes. The part labels draw with that role because their foreground
// role is set to it in the constructor.
void paintText(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

BottomNavigationWidget::BottomNavigationWidget(int index, std::function<void(int)> onTap,
                                               QWidget* parent)
    : QWidget(parent), index_(index), onTap_(std::move(onTap)) {
  // The bar fills itself with the back colour. NavigationItem paints nothing, so this fill is what
  // shows behind every cell.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Global::backColor);
  setPalette(palette);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The glyphs must be in the same order as the labels in build(): index 0 is home and index 1 is
  // account.
  const std::array<char16_t, itemCount> glyphs{icons::home, icons::account};
  for (int i = 0; i < itemCount; ++i) {
    Item& item = items_.at(i);
    item.button = new NavigationItem(this);
    item.button->setObjectName(QStringLiteral("navigationItem%1").arg(i));
    // With TabFocus, the tabs can be reached with the Tab key, but a mouse click does not move the
    // focus onto them.
    item.button->setFocusPolicy(Qt::TabFocus);
    accessibleControl::setRole(*item.button, QAccessible::PageTab);
    item.button->setCursor(Qt::PointingHandCursor);
    item.icon = new QLabel(QString(QChar(glyphs.at(i))), item.button);
    item.label = new QLabel(item.button);
    accessibleControl::setDecorative(*item.icon);
    for (QLabel* part : {item.icon, item.label}) {
      part->setAlignment(Qt::AlignCenter);
      // Mouse events pass through the labels to the button underneath, so a click anywhere in the
      // cell presses it.
      part->setAttribute(Qt::WA_TransparentForMouseEvents);
      // Inside a button a label would draw in the button-text colour; it keeps its own.
      part->setForegroundRole(QPalette::WindowText);
    }
    auto* column = new QVBoxLayout(item.button);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretches above and below centre the glyph and label pair vertically in the bar.
    column->addStretch();
    column->addWidget(item.icon);
    column->addWidget(item.label);
    column->addStretch();
    // Every cell has stretch factor 1, so the cells share the bar's width equally.
    row->addWidget(item.button, 1);
    // `i` is captured by value, so each cell reports its own index. onTap_ is checked first
    // because the std::function may be empty.
    connect(item.button, &QAbstractButton::clicked, this, [this, i] {
      if (onTap_) {
        onTap_(i);
      }
    });
  }
  build();
}

void BottomNavigationWidget::setIndex(int index) {
  if (index_ != index) {
    index_ = index;
    build();
  }
}

void BottomNavigationWidget::build() {
  const AppLocalizations& texts = Global::l10n();
  const std::array<QString, itemCount> labels{texts.homeTabLabel(), texts.mineTabLabel()};
  // The height is set again on each build, so a change of the height ratio takes effect here.
  setFixedHeight(scaled(barHeight));
  QFont labelFont = font();
  // The pixel size is kept at 1 or more: a very small ratio that would round the size to 0 still
  // gives 1.
  labelFont.setPixelSize(std::max(1, scaled(labelSize)));
  for (int i = 0; i < itemCount; ++i) {
    const Item& item = items_.at(i);
    // For example, with index_ 1, cell 0 gets unselectedColor and cell 1 gets the highlight
    // colour.
    const QColor color = i == index_ ? Global::highColor : unselectedColor;
    item.icon->setFont(icons::font(scaled(iconSize)));
    item.label->setFont(labelFont);
    item.label->setText(labels.at(i));
    item.button->setAccessibleName(labels.at(i));
    accessibleControl::setSelected(*item.button, i == index_);
    paintText(item.icon, color);
    paintText(item.label, color);
  }
}
