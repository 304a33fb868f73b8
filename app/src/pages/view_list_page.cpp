/*
 * Builds the area list page: a title bar carrying the global-routing switch and its label, over a
 * scroll area with one row widget per entry of Profile::viewList. build restyles everything from
 * shared state and calls updateRows, which reuses row widgets and records each row's area. A row
 * tap goes through pick, which stores and persists the area, rebuilds the tray and closes the
 * page. The switch goes through toggleGlobalMode, which may open a confirmation held in
 * confirmation_. Once close has run, closing_ turns every action into a no-op.
 */
#include "pages/view_list_page.h"

#include "app/icon_font.h"
#include "app/page_navigator.h"
#include "app/scaling.h"
#include "app/widget_style.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/alert_dialog.h"
#include "widgets/title_bar.h"
#include "widgets/toggle_switch.h"
#include "widgets/view_item_widget.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr qreal sideMargin = 16;
constexpr qreal switchLabelGap = 4;

}  // namespace

ViewListPage::ViewListPage(QWidget* parent)
    : Page(parent),
      titleBar_(new TitleBar(this)),
      globalSwitch_(new ToggleSwitch),
      globalLabel_(new QLabel),
      list_(nullptr) {
  widgetStyle::fillBackground(*this, Global::backColor);
  titleBar_->addTrailing(globalSwitch_);
  titleBar_->addTrailing(globalLabel_);
  globalLabel_->setObjectName(QStringLiteral("globalModeLabel"));
  widgetStyle::setTextColor(*globalLabel_, Qt::white);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // Tab goes from control to control; the scroll area follows the focus by itself.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  widgetStyle::fillBackground(*content, Global::backColor);
  list_ = new QVBoxLayout(content);
  // The stretch stays last: updateRows inserts each row at its own index, before the stretch, so
  // the rows pack to the top.
  list_->addStretch(1);
  scroll->setWidget(content);
  widgetStyle::fillBackground(*scroll->viewport(), Global::backColor);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(titleBar_);
  column->addWidget(scroll, 1);

  // The back arrow closes without a pick.
  connect(titleBar_, &TitleBar::back, this, [this] { close(false); });
  connect(globalSwitch_, &QAbstractButton::clicked, this, &ViewListPage::toggleGlobalMode);
}

ViewListPage::~ViewListPage() {
  // The confirmation lives in the window; it goes with the list.
  if (confirmation_) {
    // Dismissed explicitly because the dialog's parent is the window, not this page.
    confirmation_->dismiss();
  }
}

ViewListPage* ViewListPage::open() {
  if (!Global::navigator) {
    return nullptr;
  }
  auto page = std::make_unique<ViewListPage>();
  ViewListPage* shown = page.get();
  Global::navigator->push(std::move(page));
  return shown;
}

void ViewListPage::build() {
  if (closing_) {
    return;
  }
  Global::currentState = this;
  Global::currentPage = pageNumber;
  const AppLocalizations& texts = Global::l10n();
  Global::changeLocalization(texts);
  const qreal ratio = Profile::heightRatio;

  titleBar_->setLook(Global::backColor, Qt::white, ratio);
  titleBar_->setTitle(texts.chooseArea());
  globalSwitch_->setLook(ratio, Global::mainColor);
  // The switch state is set from the shared flag at every build rather than kept here.
  globalSwitch_->setOn(Global::globalMode);
  globalLabel_->setText(texts.globalMode());
  globalSwitch_->setAccessibleName(texts.globalMode());
  widgetStyle::setPixelSize(*globalLabel_, px(switchLabelSize * ratio));
  globalLabel_->setContentsMargins(px(switchLabelGap * ratio), 0, 0, 0);

  const int margin = px(sideMargin * ratio);
  // Example: a ratio of 1.5 gives 27 px above, below and between rows, and 24 px side margins.
  list_->setContentsMargins(margin, px(rowGap * ratio), margin, px(rowGap * ratio));
  list_->setSpacing(px(rowGap * ratio));
  updateRows();
}

void ViewListPage::updateRows() {
  // Rows are kept and only their content changes, so the list does not jump under the
  // user; rows are added or removed only when the list's length changed.
  const qsizetype count = Profile::viewList.size();
  // Shrinking removes rows from the end together with their recorded areas, so rows_ and rowAreas_
  // always have the same length.
  while (rows_.size() > count) {
    delete rows_.takeLast();
    rowAreas_.removeLast();
  }
  while (rows_.size() < count) {
    auto* row = new ViewItemWidget;
    const qsizetype index = rows_.size();
    // The lambda captures the index, not the area, and reads rowAreas_ at tap time; indices stay
    // valid because rows are only added or removed at the end.
    connect(row, &ViewItemWidget::tapped, this, [this, index] { pick(rowAreas_.at(index)); });
    list_->insertWidget(static_cast<int>(index), row);
    rows_.append(row);
    rowAreas_.append(Area{});
  }
  const qreal ratio = Profile::heightRatio;
  for (qsizetype i = 0; i < count; ++i) {
    const QJsonObject entry = Profile::viewList.at(i).toObject();
    const QString name = entry.value(QStringLiteral("name")).toString();
    rowAreas_[i] = Area{entry.value(QStringLiteral("code")).toString(), name};
    // Matched by name only, so two entries with the same name are both marked as chosen.
    const bool chosen = name == Profile::viewName;
    rows_.at(i)->setItem(ViewItem{
        .background = chosen ? Global::mainColor : Global::brightColor,
        .cornerRadius = rowCornerRadius * ratio,
        .textColor = chosen ? QColor(Qt::black) : QColor(Qt::white),
        .iconColor = chosen ? QColor(Qt::black) : Global::borderColor,
        .name = name,
        .icon = chosen ? glyphs::Glyph::checkCircle : glyphs::Glyph::circle,
        .iconSize = rowIconSize,
        .image = icons::areaPicture(entry.value(QStringLiteral("code")).toString()),
        .imageCornerRadius = rowCornerRadius * ratio,
    });
    rows_.at(i)->setListEntry(chosen);
  }
}

void ViewListPage::pick(const Area& area) {
  if (closing_) {
    return;
  }
  Profile::viewCode = area.code;
  Profile::viewName = area.name;
  // Without prefs the choice holds only in memory for this run.
  if (Global::prefs) {
    Global::prefs->setValue(QStringLiteral("viewCode"), Profile::viewCode);
    Global::prefs->setValue(QStringLiteral("viewName"), Profile::viewName);
  }
  Global::trayRebuild();
  close(true);
}

void ViewListPage::toggleGlobalMode() {
  if (closing_) {
    return;
  }
  // Turning off needs no confirmation; build redraws the switch as off.
  if (Global::globalMode) {
    Global::globalMode = false;
    build();
    return;
  }
  // A confirmation is already open, so a second click does not stack another one.
  if (confirmation_) {
    return;
  }
  const AppLocalizations& texts = Global::l10n();
  auto* dialog = new AlertDialog(window(), Profile::heightRatio, AlertDialog::Outside::closes);
  dialog->setMessage(texts.globalModeWarning(), warningSize);
  QPushButton* confirm = dialog->addAction(texts.confirm());
  QPushButton* cancel = dialog->addAction(texts.cancel());
  // Confirm sets the mode and rebuilds before dismissing; cancel, or a click outside, only
  // dismisses and leaves the mode off.
  connect(confirm, &QAbstractButton::clicked, this, [this, dialog] {
    Global::globalMode = true;
    build();
    dialog->dismiss();
  });
  connect(cancel, &QAbstractButton::clicked, dialog, &AlertDialog::dismiss);
  // Held in a QPointer, which reads null once the dialog object is destroyed; the guard above and
  // the destructor both depend on that.
  confirmation_ = dialog;
  dialog->open();
}

void ViewListPage::close(bool picked) {
  if (closing_) {
    return;
  }
  // Set before emitting, so a handler of closed that calls back into pick, close or build finds
  // the page already closing.
  closing_ = true;
  Q_EMIT closed(picked);
  // Pops only while this page is on top, so it never removes a page pushed over it.
  if (Global::navigator && Global::navigator->current() == this) {
    Global::navigator->pop();
  }
}
