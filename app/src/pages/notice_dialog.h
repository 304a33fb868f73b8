#pragma once

#include <QJsonObject>
#include <QWidget>

class QAbstractButton;
class QLabel;

// The backend's notice, shown over the application window: a rounded card with the title,
// the text and one action, on a dimming layer that takes every click meant for the window
// below. The action closes the notice and then opens the notice's address, if it has one;
// a click on the dimmed layer or Escape only closes it. It lives in the window, not in a
// page, so it stays when the page that opened it goes.
class NoticeDialog : public QWidget {
  Q_OBJECT

 public:
  // Sizes before scaling by the height ratio.
  static constexpr qreal titleSize = 18;
  static constexpr qreal contentSize = 16;
  static constexpr qreal actionSize = 18;
  static constexpr qreal cornerRadius = 8;

  // Opens the notice described by `notice` ("title", "text", "button", "url"; a missing
  // one is empty) over `window`, which owns it.
  static NoticeDialog* open(QWidget* window, const QJsonObject& notice, qreal heightRatio);

  [[nodiscard]] QString title() const;
  [[nodiscard]] QString content() const;
  [[nodiscard]] QString address() const { return address_; }
  [[nodiscard]] QAbstractButton* action() const { return action_; }
  [[nodiscard]] QWidget* card() const { return card_; }

  // Closes the notice without opening anything.
  void dismiss();

 Q_SIGNALS:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  NoticeDialog(QWidget* window, const QJsonObject& notice, qreal heightRatio);
  void place();

  QString address_;
  QWidget* card_;
  QLabel* title_;
  QLabel* content_;
  QAbstractButton* action_;
  bool pressedOutside_ = false;
};
