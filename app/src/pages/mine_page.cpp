/*
 * Builds the account tab inside one scrolling column: a header card with the user name and
 * switch-account button, a card of settings rows, two account buttons and the version. The
 * constructor creates the widgets, records every row in rows_ and every chevron in arrows_, wires
 * the clicks, and then calls build() and starts initData(). build() marks this page as current,
 * fills all texts and switch states from Profile and global settings, and resizes only when the
 * height ratio has changed. Actions that wait on the network run detached. The two switches flip a
 * Profile value, store it, and rebuild.
 */
#include "pages/mine_page.h"

#include "app/icon_font.h"
#include "app/scaling.h"
#include "app/widget_style.h"
#include "backend/http_request.h"
#include "l10n/language.h"
#include "pages/account_dialogs.h"
#include "pages/language_sheet.h"
#include "pages/manual_address_dialog.h"
#include "pages/remember_me.h"
#include "platform/url_opener.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/accessible_control.h"
#include "widgets/glyphs.h"
#include "widgets/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Measures before scaling by the height ratio.
constexpr qreal margin = 16;
// Each of these is multiplied by the height ratio and passed through px() in applySizes or
// SettingsRow::applySizes.
constexpr qreal cardPadding = 16;
constexpr qreal cardRadius = 8;
constexpr qreal userIconSize = 28;
constexpr qreal userTextSize = 16;
constexpr qreal iconTextGap = 12;
constexpr qreal rowHeight = 56;
constexpr qreal rowIconBox = 32;
constexpr qreal rowIconRadius = 8;
constexpr qreal rowIconSize = 20;
constexpr qreal rowTextSize = 16;
constexpr qreal valueTextSize = 14;
constexpr qreal arrowSize = 16;
constexpr qreal buttonHeight = 46;
constexpr qreal buttonTextSize = 16;
constexpr qreal buttonRadius = 8;
constexpr qreal versionTextSize = 13;
constexpr qreal sectionGap = 16;

// Decoration only: each row's icon square has a colour of its own.
const QColor manualColor(0x21, 0x96, 0xF3);
const QColor contactColor(0x4C, 0xAF, 0x50);
const QColor rememberColor(0xFF, 0x98, 0x00);
const QColor languageColor(0x9C, 0x27, 0xB0);
const QColor startupColor(0xF4, 0x43, 0x36);
const QColor connectAtStartColor(0x4C, 0xAF, 0x50);
const QColor secondaryText(0x9E, 0x9E, 0x9E);

// The selector names one object, so the rule styles only that frame. The QFrame dividers inside
// the settings card keep their own look.
QString cardStyle(const QString& name, int radius) {
  return QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; }")
      .arg(name, Global::brightColor.name())
      .arg(radius);
}

// A forward chevron in the secondary text colour.
class ForwardArrow : public QWidget {
 public:
  // Presses pass through the arrow to the row beneath it, so tapping the chevron counts as tapping
  // the row.
  explicit ForwardArrow(QWidget* parent = nullptr) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    // The glyph fills a square on the shorter side, centred. Example: a 16×20 widget draws into a
    // 16×16 square starting 2 down.
    const qreal side = std::min(width(), height());
    glyphs::paint(painter, glyphs::Glyph::forward,
                  QRectF((width() - side) / 2, (height() - side) / 2, side, side), secondaryText);
  }
};

// A settings row: the icon in its coloured square, the label, the trailing element; the
// whole row takes the tap when it has an action.
class SettingsRow : public QWidget {
 public:
  // An empty onTap marks a row that does not act, as with the switch rows, whose switch takes the
  // click itself.
  SettingsRow(const MinePage::Item& item, QWidget* parent)
      : QWidget(parent),
        onTap_(item.onTap),
        iconBox_(new QLabel(QString(QChar(item.icon)), this)),
        label_(new QLabel(item.label, this)),
        background_(item.iconBackground) {
    // MinePage::rowLabel finds a row's text by this object name.
    label_->setObjectName(QStringLiteral("rowLabel"));
    iconBox_->setAlignment(Qt::AlignCenter);
    accessibleControl::setDecorative(*iconBox_);
    widgetStyle::setTextColor(*iconBox_, item.iconColor);
    widgetStyle::setTextColor(*label_, Global::textColor);
    // This radius is unscaled. applySizes replaces the whole style sheet with a scaled radius.
    iconBox_->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                                .arg(background_.name())
                                .arg(rowIconRadius));
    if (onTap_) {
      setCursor(Qt::PointingHandCursor);
      // Tab reaches a row that acts; a click does not move the focus.
      setFocusPolicy(Qt::TabFocus);
      accessibleControl::setRole(*this, QAccessible::Button);
    }
    layout_ = new QHBoxLayout(this);
    layout_->addWidget(iconBox_);
    layout_->addWidget(label_, 1);
    // addWidget moves the trailing widget into this row.
    if (item.trailing != nullptr) {
      layout_->addWidget(item.trailing);
    }
  }

  // The style sheet is set again here because the corner radius scales with the ratio.
  void applySizes(qreal ratio) {
    setFixedHeight(px(rowHeight * ratio));
    layout_->setContentsMargins(px(cardPadding * ratio), 0, px(cardPadding * ratio), 0);
    layout_->setSpacing(px(iconTextGap * ratio));
    iconBox_->setFixedSize(px(rowIconBox * ratio), px(rowIconBox * ratio));
    iconBox_->setFont(icons::font(px(rowIconSize * ratio)));
    iconBox_->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                                .arg(background_.name())
                                .arg(px(rowIconRadius * ratio)));
    widgetStyle::setPixelSize(*label_, px(rowTextSize * ratio));
  }

  void setLabel(const QString& text) {
    label_->setText(text);
    // The row's accessible name follows its label, so assistive tools read the current language.
    setAccessibleName(text);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Space, Return and Enter activate an acting row. Auto-repeat events are swallowed without
    // firing, so a held key acts once. Keys on rows without an action go to the base class.
    const bool activates = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                           event->key() == Qt::Key_Enter;
    if (activates && onTap_) {
      event->accept();
      if (!event->isAutoRepeat()) {
        onTap_();
      }
      return;
    }
    QWidget::keyPressEvent(event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    // The event is accepted even for rows without an action, so a press on any row stops here
    // instead of reaching the parent widgets.
    pressed_ = event->button() == Qt::LeftButton && onTap_;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // The tap fires only when the left button is released inside the row after a left press on it.
    // Dragging off the row before release does nothing.
    if (pressed_ && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
      pressed_ = false;
      onTap_();
    }
  }

 private:
  std::function<void()> onTap_;
  QHBoxLayout* layout_;
  QLabel* iconBox_;
  QLabel* label_;
  QColor background_;
  bool pressed_ = false;
};

// Runs an action that waits, without waiting for it; the page may go meanwhile.
template <typename Action>
std::function<void()> detached(MinePage* page, Action action) {
  // The page pointer is captured as is, and the returned task is only held by a local, so the
  // caller continues at once.
  return [page, action] { [[maybe_unused]] auto running = (page->*action)(); };
}

}  // namespace

// The members set to nullptr here are filled later in the body once their rows and dividers exist.
MinePage::MinePage(QWidget* parent)
    : Page(parent),
      column_(nullptr),
      header_(new QFrame),
      userIcon_(new QLabel(QString(QChar(icons::account)))),
      userLabel_(new QLabel),
      switchButton_(new QPushButton),
      settings_(new QFrame),
      settingsColumn_(new QVBoxLayout(settings_)),
      manualRow_(nullptr),
      manualDivider_(nullptr),
      contactRow_(nullptr),
      rememberRow_(nullptr),
      languageRow_(nullptr),
      startupRow_(nullptr),
      languageValue_(new QLabel),
      startupSwitch_(new ToggleSwitch),
      connectAtStartRow_(nullptr),
      connectAtStartSwitch_(new ToggleSwitch),
      modifyButton_(new QPushButton),
      resumeButton_(new QPushButton),
      versionLabel_(new QLabel) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Global::backColor);
  setPalette(palette);

  // One scrolling column: the header card, the settings card, the two account buttons
  // and the version.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // Tab goes from control to control; the scroll area follows the focus by itself.
  scroll->setFocusPolicy(Qt::NoFocus);
  // The content follows the viewport's width, and only vertical scrolling is possible.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  content->setPalette(palette);
  column_ = new QVBoxLayout(content);
  column_->addWidget(header_);
  column_->addWidget(settings_);
  column_->addWidget(modifyButton_);
  column_->addWidget(resumeButton_);
  column_->addWidget(versionLabel_);
  // The stretch keeps the sections at the top when the window is taller than the content.
  column_->addStretch();
  scroll->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  header_->setObjectName(QStringLiteral("accountHeader"));
  userLabel_->setObjectName(QStringLiteral("userName"));
  // The name comes from the backend: shown as it is, never read as markup.
  userLabel_->setTextFormat(Qt::PlainText);
  // The user name can be selected with the mouse but not edited.
  userLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  widgetStyle::setTextColor(*userIcon_, Global::textColor);
  accessibleControl::setDecorative(*userIcon_);
  widgetStyle::setTextColor(*userLabel_, Global::textColor);
  switchButton_->setCursor(Qt::PointingHandCursor);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->addWidget(userIcon_);
  headerRow->addWidget(userLabel_, 1);
  headerRow->addWidget(switchButton_);

  settings_->setObjectName(QStringLiteral("settingsCard"));
  settingsColumn_->setContentsMargins(0, 0, 0, 0);
  settingsColumn_->setSpacing(0);
  widgetStyle::setTextColor(*languageValue_, secondaryText);
  // The language row's trailing part is the current language's name followed by a chevron. It lets
  // presses through so the row behind it gets them.
  auto* languageTrailing = new QWidget;
  auto* languageTrailingRow = new QHBoxLayout(languageTrailing);
  languageTrailingRow->setContentsMargins(0, 0, 0, 0);
  languageTrailingRow->addWidget(languageValue_);
  languageTrailingRow->addWidget(forwardArrow());
  languageTrailing->setAttribute(Qt::WA_TransparentForMouseEvents);

  // Labels start empty, and build() sets them in the current language.
  const auto item = [](const QColor& background, char16_t icon, QWidget* trailing,
                       std::function<void()> onTap) {
    return Item{.iconBackground = background,
                .icon = icon,
                .iconColor = Qt::white,
                .label = {},
                .trailing = trailing,
                .onTap = std::move(onTap)};
  };
  manualRow_ = buildItem(
      item(manualColor, icons::upgrade, forwardArrow(), detached(this, &MinePage::manualAddress)));
  // The divider under the manual row is kept as a member so build() can show and hide it together
  // with that row.
  manualDivider_ = buildDivider();
  contactRow_ = buildItem(item(contactColor, icons::contact, forwardArrow(),
                               detached(this, &MinePage::contactService)));
  rememberRow_ =
      buildItem(item(rememberColor, icons::remember, forwardArrow(), [this] { openRememberMe(); }));
  languageRow_ = buildItem(
      item(languageColor, icons::language, languageTrailing, [this] { openLanguageSheet(); }));
  // These two rows have no action, so they take neither focus nor taps. Their switches are
  // connected below.
  startupRow_ = buildItem(item(startupColor, icons::startup, startupSwitch_, {}));
  connectAtStartRow_ = buildItem(item(connectAtStartColor, icons::home, connectAtStartSwitch_, {}));
  settingsColumn_->addWidget(manualRow_);
  settingsColumn_->addWidget(manualDivider_);
  settingsColumn_->addWidget(contactRow_);
  settingsColumn_->addWidget(buildDivider());
  settingsColumn_->addWidget(rememberRow_);
  settingsColumn_->addWidget(buildDivider());
  settingsColumn_->addWidget(languageRow_);
  settingsColumn_->addWidget(buildDivider());
  settingsColumn_->addWidget(startupRow_);
  settingsColumn_->addWidget(buildDivider());
  settingsColumn_->addWidget(connectAtStartRow_);

  modifyButton_->setObjectName(QStringLiteral("modifyPassword"));
  resumeButton_->setObjectName(QStringLiteral("resumeAccount"));
  for (QPushButton* button : {modifyButton_, resumeButton_, switchButton_}) {
    button->setCursor(Qt::PointingHandCursor);
  }
  versionLabel_->setAlignment(Qt::AlignCenter);
  versionLabel_->setObjectName(QStringLiteral("appVersion"));

  connect(switchButton_, &QAbstractButton::clicked, this, detached(this, &MinePage::switchAccount));
  // The switches act at once, without going through detached.
  connect(startupSwitch_, &QAbstractButton::clicked, this, &MinePage::flipStartup);
  connect(connectAtStartSwitch_, &QAbstractButton::clicked, this, &MinePage::flipConnectAtStart);
  connect(modifyButton_, &QAbstractButton::clicked, this,
          detached(this, &MinePage::modifyPassword));
  connect(resumeButton_, &QAbstractButton::clicked, this, detached(this, &MinePage::resumeAccount));

  // build() must come before initData(), since it fills the texts and sizes that any later rebuild
  // only refreshes.
  build();
  [[maybe_unused]] auto start = initData();
}

MinePage::~MinePage() = default;

QWidget* MinePage::buildItem(const Item& item) {
  // Each row is parented to the settings card and recorded in rows_, which applySizes and
  // visibleRows walk.
  auto* row = new SettingsRow(item, settings_);
  rows_.append(row);
  return row;
}

QFrame* MinePage::buildDivider() { return widgetStyle::divider(settings_); }

QWidget* MinePage::forwardArrow() {
  // The arrow has no parent until a row's layout takes it. arrows_ lets applySizes resize every
  // one of them.
  auto* arrow = new ForwardArrow;
  arrows_.append(arrow);
  return arrow;
}

QString MinePage::rowLabel(const QWidget* row) {
  // Gives an empty string for a widget that has no child with that object name.
  const auto* label = row->findChild<QLabel*>(QStringLiteral("rowLabel"));
  return label ? label->text() : QString();
}

QList<QWidget*> MinePage::visibleRows() const {
  QList<QWidget*> shown;
  for (QWidget* row : rows_) {
    // isHidden is true only for a widget hidden on purpose, so the result does not depend on
    // whether the page is on screen. Example: while Profile::hostsUnreachable is false the manual
    // row is hidden, leaving 5 of the 6 rows.
    if (!row->isHidden()) {
      shown.append(row);
    }
  }
  return shown;
}

// An empty choice or a code missing from chooseableLanguages() both give the follow-system name.
QString MinePage::languageChoiceName(const QString& choice, const AppLocalizations& texts) {
  if (choice.isEmpty()) {
    return texts.followSystem();
  }
  for (const LanguageEntry& entry : chooseableLanguages()) {
    if (entry.code() == choice) {
      return entry.displayName;
    }
  }
  return texts.followSystem();
}

QCoro::Task<> MinePage::initData() {
  // Nothing is requested before the profile has loaded or while the device id fails to verify.
  if (!Profile::profileLoaded) {
    co_return;
  }
  if (!Global::verifyDeviceId()) {
    co_return;
  }
  // The requests refresh whichever page is visible when they have news; the answer
  // itself is not looked at here.
  if (Profile::token.isEmpty() || Profile::userName.isEmpty()) {
    co_await HttpRequest::requestAppInit();
  } else {
    co_await HttpRequest::requestFetchInfo();
  }
}

void MinePage::build() {
  // The page registers itself as the current one on every build, so replies that refresh the
  // visible page reach it.
  Global::currentState = this;
  Global::currentPage = pageNumber;
  // The window size is saved only while the page is visible, so a build made before showing does
  // not save a size that is not yet final.
  if (isVisible()) {
    Profile::windowSize = QSizeF(window()->size());
  }
  const AppLocalizations& texts = Global::l10n();
  Global::changeLocalization(texts);
  const qreal ratio = Profile::heightRatio;
  // Sizes are recomputed only when the ratio differs from the one applySizes last stored.
  if (ratio != appliedHeightRatio_) {
    applySizes(ratio);
  }

  userLabel_->setText(texts.userPrefix() + Profile::userName);
  switchButton_->setText(texts.switchAccount());
  const QList<QPair<QWidget*, QString>> labels{
      {manualRow_, texts.upgrade()},      {contactRow_, texts.contact()},
      {rememberRow_, texts.rememberMe()}, {languageRow_, texts.languageSetting()},
      {startupRow_, texts.startup()},     {connectAtStartRow_, texts.connectAtStart()}};
  for (const auto& [row, text] : labels) {
    // Each of these rows came from buildItem, so each is a SettingsRow.
    static_cast<SettingsRow*>(row)->setLabel(text);
  }
  // A switch is named by its row.
  startupSwitch_->setAccessibleName(texts.startup());
  connectAtStartSwitch_->setAccessibleName(texts.connectAtStart());
  // The manual-address row and its divider appear only while Profile::hostsUnreachable is set.
  manualRow_->setVisible(Profile::hostsUnreachable);
  manualDivider_->setVisible(Profile::hostsUnreachable);
  languageValue_->setText(languageChoiceName(Profile::language, texts));
  // The switches are set from Profile, which is how a flip, or a failed one, shows after the
  // rebuild.
  startupSwitch_->setOn(Profile::startupRun);
  connectAtStartSwitch_->setOn(Profile::connectAtStart);
  modifyButton_->setText(texts.modifyPassword());
  resumeButton_->setText(texts.resumeAccount());
  versionLabel_->setText(Profile::appVersion);
}

void MinePage::applySizes(qreal ratio) {
  // The ratio is stored first, so build() skips this work until the ratio changes again.
  appliedHeightRatio_ = ratio;
  const int pad = px(cardPadding * ratio);
  const int outer = px(margin * ratio);
  column_->setContentsMargins(outer, outer, outer, outer);
  column_->setSpacing(px(sectionGap * ratio));
  header_->setStyleSheet(cardStyle(QStringLiteral("accountHeader"), px(cardRadius * ratio)));
  header_->layout()->setContentsMargins(pad, pad, pad, pad);
  header_->layout()->setSpacing(px(iconTextGap * ratio));
  userIcon_->setFont(icons::font(px(userIconSize * ratio)));
  widgetStyle::setPixelSize(*userLabel_, px(userTextSize * ratio));
  settings_->setStyleSheet(cardStyle(QStringLiteral("settingsCard"), px(cardRadius * ratio)));
  for (QWidget* row : rows_) {
    static_cast<SettingsRow*>(row)->applySizes(ratio);
  }
  for (QWidget* arrow : arrows_) {
    arrow->setFixedSize(px(arrowSize * ratio), px(arrowSize * ratio));
  }
  widgetStyle::setPixelSize(*languageValue_, px(valueTextSize * ratio));
  startupSwitch_->setLook(ratio, Global::mainColor);
  connectAtStartSwitch_->setLook(ratio, Global::mainColor);

  // Example: at ratio 1.5 the buttons are px(69) high and the radius is px(12).
  const int radius = px(buttonRadius * ratio);
  const QString accent = Global::mainColor.name();
  // Style sheets set their own font, so the size goes into them.
  const int buttonText = px(buttonTextSize * ratio);
  for (QPushButton* button : {modifyButton_, resumeButton_}) {
    button->setFixedHeight(px(buttonHeight * ratio));
  }
  modifyButton_->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: black; border: none; "
                     "border-radius: %2px; font-size: %3px; }")
          .arg(accent)
          .arg(radius)
          .arg(buttonText));
  resumeButton_->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: %1; "
                     "border: 1px solid %1; border-radius: %2px; font-size: %3px; }")
          .arg(accent)
          .arg(radius)
          .arg(buttonText));
  // The switch button's text size follows the user name's, so the two line up in the header.
  switchButton_->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; "
                     "border-radius: %2px; padding: %3px %4px; font-size: %5px; }")
          .arg(accent)
          .arg(radius)
          .arg(px(4 * ratio))
          .arg(px(14 * ratio))
          .arg(px(userTextSize * ratio)));
  versionLabel_->setStyleSheet(QStringLiteral("QLabel#appVersion { color: %1; font-size: %2px; }")
                                   .arg(secondaryText.name())
                                   .arg(px(versionTextSize * ratio)));
}

QCoro::Task<> MinePage::switchAccount() {
  // Like the other dialog actions, this opens its dialog only when the device id verifies. It is a
  // coroutine only so detached can run it like the others.
  if (Global::verifyDeviceId()) {
    LoginDialog::open(window());
  }
  co_return;
}

QCoro::Task<> MinePage::manualAddress() {
  if (Global::verifyDeviceId()) {
    ManualAddressDialog::open(window());
  }
  co_return;
}

QCoro::Task<> MinePage::contactService() {
  if (!Global::verifyDeviceId()) {
    co_return;
  }
  // A reply that fails verification stops here. Otherwise the address comes from the reply's "url"
  // field.
  const std::optional<BackendAnswer> answer = co_await HttpRequest::requestKeFuPage();
  if (!Global::verifyResponse(answer)) {
    co_return;
  }
  openWebAddress(answer->data().value(QStringLiteral("url")).toString());
}

void MinePage::openRememberMe() { RememberMe::open(); }

void MinePage::openLanguageSheet() { LanguageSheet::open(window()); }

void MinePage::flipStartup() {
  // The wanted value is stored before the platform step so it is in place whichever way that step
  // goes.
  const bool wanted = !Profile::startupRun;
  Profile::startupRun = wanted;
  if (Global::prefs) {
    Global::prefs->setValue(QStringLiteral("startupRun"), wanted);
  }
  LaunchAtLogin* facility = Profile::launchAtLogin.get();
  // A missing facility counts as a failure.
  const bool done = facility != nullptr && (wanted ? facility->enable() : facility->disable());
  if (!done) {
    // The switch shows what the facility really does, and the user hears why it did not
    // follow the click.
    Profile::startupRun = facility != nullptr && facility->isEnabled();
    if (Global::prefs) {
      Global::prefs->setValue(QStringLiteral("startupRun"), Profile::startupRun);
    }
    Global::showToast(Global::l10n().startupFailed());
  }
  build();
}

void MinePage::flipConnectAtStart() {
  // This setting is stored only, with no platform step.
  Profile::connectAtStart = !Profile::connectAtStart;
  if (Global::prefs) {
    Global::prefs->setValue(QStringLiteral("connectAtStart"), Profile::connectAtStart);
  }
  build();
}

QCoro::Task<> MinePage::modifyPassword() {
  // Opens the change-password dialog only when the device id verifies.
  if (Global::verifyDeviceId()) {
    ChangePasswordDialog::open(window());
  }
  co_return;
}

QCoro::Task<> MinePage::resumeAccount() {
  // Opens the resume-account dialog only when the device id verifies.
  if (Global::verifyDeviceId()) {
    ResumeAccountDialog::open(window());
  }
  co_return;
}
