#include "pages/home_page.h"

#include "app/icon_font.h"
#include "app/scaling.h"
#include "app/widget_style.h"
#include "backend/http_request.h"
#include "l10n/traffic_text.h"
#include "pages/notice_dialog.h"
#include "platform/url_opener.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/connect_button.h"
#include "widgets/promotion_tile.h"
#include "widgets/view_item_widget.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Layout measures before scaling by the height ratio.
constexpr qreal sideMargin = 24;
constexpr qreal rowToState = 40;
constexpr qreal stateToTime = 8;
constexpr qreal timeToRates = 4;
constexpr qreal ratesToTotals = 2;
constexpr qreal timeToControl = 20;
constexpr qreal rowCornerRadius = 10;
constexpr qreal rowIconSize = 24;

const QColor connectedColor(70, 70, 96);
const QColor errorColor(244, 67, 54);
const QColor idleTextColor(158, 158, 158);

}  // namespace

HomePage::HomePage(QWidget* parent)
    : Page(parent),
      areaRow_(new ViewItemWidget(this)),
      stateText_(new QLabel(this)),
      timeText_(new QLabel(this)),
      rateText_(new QLabel(this)),
      totalText_(new QLabel(this)),
      connectButton_(new ConnectButton(this)),
      promotionTile_(new PromotionTile(this)),
      column_(new QVBoxLayout(this)),
      rowGap_(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)),
      stateGap_(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)),
      trafficGap_(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)),
      rateGap_(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)),
      timeGap_(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)) {
  widgetStyle::fillBackground(*this, Global::backColor);

  stateText_->setAlignment(Qt::AlignCenter);
  timeText_->setAlignment(Qt::AlignCenter);
  widgetStyle::setTextColor(*timeText_, Global::textColor);
  // The traffic keeps its place while not shown, so the control does not move when a
  // connection comes or goes.
  for (QLabel* traffic : {rateText_, totalText_}) {
    traffic->setAlignment(Qt::AlignCenter);
    QSizePolicy policy = traffic->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    traffic->setSizePolicy(policy);
  }
  widgetStyle::setTextColor(*rateText_, Global::textColor);
  widgetStyle::setTextColor(*totalText_, idleTextColor);

  column_->addStretch(1);
  column_->addWidget(areaRow_);
  column_->addItem(rowGap_);  // the layout owns the gaps
  column_->addWidget(stateText_);
  column_->addItem(stateGap_);
  column_->addWidget(timeText_);
  column_->addItem(trafficGap_);
  column_->addWidget(rateText_);
  column_->addItem(rateGap_);
  column_->addWidget(totalText_);
  column_->addItem(timeGap_);
  column_->addWidget(connectButton_, 0, Qt::AlignHCenter);
  column_->addStretch(1);

  // The tile lies over the bottom edge of the page, outside the column.
  promotionTile_->hide();

  connect(areaRow_, &ViewItemWidget::tapped, this, &HomePage::openAreaList);
  connect(promotionTile_, &QAbstractButton::clicked, this, &HomePage::openPromotion);
  connect(connectButton_, &QAbstractButton::clicked, this,
          [] { [[maybe_unused]] auto toggle = Global::wantProxy(); });

  // Registered as the visible page before the start sequence runs, so that an alert of
  // the device check opens over this page rather than over the one it replaces.
  build();
  [[maybe_unused]] auto start = initData();
}

HomePage::~HomePage() = default;

QColor HomePage::connectionColorState(VpnState state) {
  switch (state) {
    case VpnState::connected:
      return connectedColor;
    case VpnState::error:
      return errorColor;
    case VpnState::connecting:
    case VpnState::disconnected:
    case VpnState::disconnecting:
      break;
  }
  return Global::brightColor;
}

QString HomePage::connectionState(VpnState state, const AppLocalizations& texts) {
  switch (state) {
    case VpnState::connected:
      return texts.stateConnected();
    case VpnState::connecting:
      return texts.stateConnecting();
    case VpnState::disconnected:
      return texts.stateDisconnected();
    case VpnState::disconnecting:
      return texts.stateDisconnecting();
    case VpnState::error:
      return texts.stateError();
  }
  return {};
}

QCoro::Task<> HomePage::initData() {
  // The page may go while this waits (the user switches tabs): after the first wait only
  // `self` is used, and the notice is skipped when the page is gone.
  const QPointer<HomePage> self(this);
  if (!Profile::profileLoaded) {
    co_return;
  }
  if (!Global::verifyDeviceId()) {
    co_return;
  }
  if (Profile::token.isEmpty() || Profile::userName.isEmpty()) {
    co_await HttpRequest::requestAppInit();
    connectAtStartOnce();
    co_return;
  }
  const std::optional<BackendAnswer> info = co_await HttpRequest::requestFetchInfo();
  if (!Global::verifyResponse(info)) {
    co_return;
  }
  connectAtStartOnce();
  const QJsonValue announced = info->data().value(QStringLiteral("notice"));
  if (!announced.isDouble() || announced.toDouble() != 1.0) {
    co_return;
  }
  const std::optional<BackendAnswer> notice = co_await HttpRequest::requestNotice();
  if (!Global::verifyResponse(notice)) {
    co_return;
  }
  if (!self || Global::currentPage != pageNumber || Global::currentState.data() != self.data()) {
    co_return;
  }
  NoticeDialog::open(self->window(), notice->data(), Profile::heightRatio);
}

void HomePage::connectAtStartOnce() {
  // One try per run, whatever it brings: a failure says so in the usual toast and the
  // client stays disconnected; a later visit of the home tab does not try again.
  if (!Profile::connectAtStart || Global::startConnectTried) {
    return;
  }
  Global::startConnectTried = true;
  if (Global::_vpnState != VpnState::disconnected || Global::connectRequested) {
    return;
  }
  // Exactly what a click on the connect control does.
  [[maybe_unused]] auto connecting = Global::wantProxy();
}

void HomePage::build() {
  Global::currentState = this;
  Global::currentPage = pageNumber;
  if (isVisible()) {
    Profile::windowSize = QSizeF(window()->size());
  }
  const AppLocalizations& texts = Global::l10n();
  Global::changeLocalization(texts);

  const qreal ratio = Profile::heightRatio;
  if (ratio != appliedHeightRatio_) {
    applySizes(ratio);
  }
  // From the click on the control shows a connect under way, although the state machine
  // takes over only once the backend has answered and the engine is set up.
  const bool connectBegun = Global::_vpnState == VpnState::disconnected && Global::connectRequested;
  const VpnState state = connectBegun ? VpnState::connecting : Global::_vpnState;

  const bool chosen = !Profile::viewName.isEmpty();
  areaRow_->setAccessibleDescription(texts.chooseArea());
  areaRow_->setItem(ViewItem{
      .background = Global::backColor,
      .cornerRadius = rowCornerRadius * ratio,
      .textColor = Qt::white,
      .iconColor = Qt::white,
      .name = chosen ? Profile::viewName : texts.selectArea(),
      .icon = glyphs::Glyph::forward,
      .iconSize = rowIconSize,
      .image =
          chosen ? icons::areaPicture(Profile::viewCode) : QStringLiteral("assets/location.png"),
      .imageCornerRadius = rowCornerRadius * ratio,
  });

  stateText_->setText(connectionState(state, texts));
  widgetStyle::setTextColor(*stateText_,
                            state == VpnState::connected ? Global::mainColor : idleTextColor);
  timeText_->setText(Global::connectedTime);
  const bool connected = state == VpnState::connected;
  rateText_->setText(connected ? trafficText::rates(Global::traffic) : QString());
  totalText_->setText(connected ? trafficText::totals(Global::traffic, texts) : QString());
  rateText_->setVisible(connected);
  totalText_->setVisible(connected);
  connectButton_->setConnection(state, connectionColorState(state),
                                connectBegun ? 3 : Global::connectCountdown, ratio);
  connectButton_->describe(connected ? texts.stopService() : texts.startService(),
                           connectionState(state, texts));

  const QJsonValue address = Profile::promotion.value(QStringLiteral("url"));
  const bool promoted = connected && address.isString() && !address.toString().isEmpty();
  promotionTile_->setTitle(texts.websiteNavigation(), ratio);
  if (promoted) {
    placePromotionTile();
    promotionTile_->raise();
  }
  promotionTile_->setVisible(promoted);
}

void HomePage::applySizes(qreal ratio) {
  appliedHeightRatio_ = ratio;
  const int margin = px(sideMargin * ratio);
  column_->setContentsMargins(margin, 0, margin, 0);
  column_->setSpacing(0);
  widgetStyle::setPixelSize(*stateText_, px(stateTextSize * ratio));
  widgetStyle::setPixelSize(*timeText_, px(timeTextSize * ratio));
  widgetStyle::setPixelSize(*rateText_, px(rateTextSize * ratio));
  widgetStyle::setPixelSize(*totalText_, px(totalTextSize * ratio));
  // A line's height whether or not it holds text, so the column is the same in every state.
  for (QLabel* traffic : {rateText_, totalText_}) {
    traffic->setFixedHeight(QFontMetrics(traffic->font()).height());
  }
  rowGap_->changeSize(0, px(rowToState * ratio), QSizePolicy::Minimum, QSizePolicy::Fixed);
  stateGap_->changeSize(0, px(stateToTime * ratio), QSizePolicy::Minimum, QSizePolicy::Fixed);
  trafficGap_->changeSize(0, px(timeToRates * ratio), QSizePolicy::Minimum, QSizePolicy::Fixed);
  rateGap_->changeSize(0, px(ratesToTotals * ratio), QSizePolicy::Minimum, QSizePolicy::Fixed);
  timeGap_->changeSize(0, px(timeToControl * ratio), QSizePolicy::Minimum, QSizePolicy::Fixed);
  column_->invalidate();
}

void HomePage::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  // The page's main action has the keyboard when nothing else has it (at start), so Space
  // or Enter connects at once; a return to the home tab leaves the focus where it is.
  if (QApplication::focusWidget() == nullptr) {
    connectButton_->setFocus(Qt::OtherFocusReason);
  }
}

void HomePage::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  placePromotionTile();
}

void HomePage::placePromotionTile() {
  const int height = promotionTile_->sizeHint().height();
  promotionTile_->setGeometry(0, this->height() - height, width(), height);
}

void HomePage::openAreaList() {
  if (Global::_vpnState != VpnState::disconnected) {
    Global::showToast(Global::l10n().needDisconnect());
    return;
  }
  Q_EMIT areaListRequested();
}

void HomePage::openPromotion() {
  openWebAddress(Profile::promotion.value(QStringLiteral("url")).toString());
}
