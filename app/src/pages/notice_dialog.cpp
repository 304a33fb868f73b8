#include "pages/notice_dialog.h"

#include "app/scaling.h"
#include "platform/url_opener.h"
#include "state/global.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The dialog's own measures, as the platform's alert dialogs have them (not scaled).
constexpr int dialogMinimumWidth = 280;
constexpr int windowInset = 40;
constexpr int padding = 24;
constexpr QRgb barrierColor = 0x8A000000;  // black at 54 %
constexpr QRgb surfaceColor = 0xFF424242;  // the dark theme's dialog surface

class Card : public QWidget {
 public:
  Card(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(surfaceColor));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }
  // Clicks on the card stay on the card.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

 private:
  qreal radius_;
};

QLabel* textLabel(const QString& text, int pixelSize, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Global::textColor);
  label->setPalette(palette);
  return label;
}

}  // namespace

NoticeDialog* NoticeDialog::open(QWidget* window, const QJsonObject& notice, qreal heightRatio) {
  auto* dialog = new NoticeDialog(window, notice, heightRatio);  // owned by the window
  dialog->show();
  dialog->raise();
  dialog->action_->setFocus(Qt::PopupFocusReason);
  return dialog;
}

NoticeDialog::NoticeDialog(QWidget* window, const QJsonObject& notice, qreal heightRatio)
    : QWidget(window),
      address_(notice.value(QStringLiteral("url")).toString()),
      card_(new Card(cornerRadius * heightRatio, this)),
      title_(textLabel(notice.value(QStringLiteral("title")).toString(),
                       px(titleSize * heightRatio), true, card_)),
      content_(textLabel(notice.value(QStringLiteral("text")).toString(),
                         px(contentSize * heightRatio), false, card_)),
      action_(new QPushButton(notice.value(QStringLiteral("button")).toString(), card_)) {
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);

  QFont actionFont = action_->font();
  actionFont.setPixelSize(px(actionSize * heightRatio));
  actionFont.setWeight(QFont::Bold);
  action_->setFont(actionFont);
  action_->setCursor(Qt::PointingHandCursor);
  action_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; "
                                        "border: none; padding: 8px; }")
                             .arg(Global::mainColor.name()));

  auto* layout = new QVBoxLayout(card_);
  layout->setContentsMargins(padding, padding, padding, 8);
  layout->setSpacing(0);
  layout->addWidget(title_);
  layout->addSpacing(20);
  layout->addWidget(content_);
  layout->addSpacing(16);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  actions->addWidget(action_);
  layout->addLayout(actions);

  connect(action_, &QAbstractButton::clicked, this, [this] {
    const QString address = address_;
    dismiss();
    if (!address.isEmpty()) {
      openWebAddress(address);
    }
  });
  window->installEventFilter(this);
  place();
}

QString NoticeDialog::title() const { return title_->text(); }

QString NoticeDialog::content() const { return content_->text(); }

void NoticeDialog::dismiss() {
  if (isHidden()) {
    return;
  }
  hide();
  Q_EMIT closed();
  deleteLater();
}

void NoticeDialog::place() {
  const QWidget* window = parentWidget();
  setGeometry(window->rect());
  const int widest = std::max(dialogMinimumWidth, window->width() - 2 * windowInset);
  const QFontMetrics titleMetrics(title_->font());
  const QFontMetrics contentMetrics(content_->font());
  // As wide as the longest line asks for, within the window's inset.
  int natural = 0;
  for (const QString& line : title_->text().split(QLatin1Char('\n'))) {
    natural = std::max(natural, titleMetrics.horizontalAdvance(line));
  }
  for (const QString& line : content_->text().split(QLatin1Char('\n'))) {
    natural = std::max(natural, contentMetrics.horizontalAdvance(line));
  }
  const int width = std::clamp(natural + 2 * padding + 2, dialogMinimumWidth, widest);
  const int height = card_->layout()->totalHeightForWidth(width);
  card_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

bool NoticeDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    place();
  }
  return QWidget::eventFilter(watched, event);
}

void NoticeDialog::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(barrierColor));
}

void NoticeDialog::mousePressEvent(QMouseEvent* event) {
  pressedOutside_ = event->button() == Qt::LeftButton;
  event->accept();
}

void NoticeDialog::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (pressedOutside_ && event->button() == Qt::LeftButton) {
    pressedOutside_ = false;
    dismiss();
  }
}

void NoticeDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  // Nothing typed while the notice is up reaches the page below it.
  event->accept();
}

bool NoticeDialog::focusNextPrevChild(bool /*next*/) {
  // Focus stays inside the notice.
  action_->setFocus(Qt::TabFocusReason);
  return true;
}
