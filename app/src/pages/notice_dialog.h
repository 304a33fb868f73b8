#pragma once

#include "widgets/alert_dialog.h"

#include <QJsonObject>

class QAbstractButton;

// The backend's notice, shown over the application window: a rounded card with the title,
// the text and one action. The action closes the notice and then opens the notice's
// address, if it has one; a click on the dimmed layer or Escape only closes it. It lives
// in the window, not in a page, so it stays when the page that opened it goes.
class NoticeDialog : public AlertDialog {
  Q_OBJECT

 public:
  // Opens the notice described by `notice` ("title", "text", "button", "url"; a missing
  // one is empty) over `window`, which owns it.
  static NoticeDialog* open(QWidget* window, const QJsonObject& notice, qreal heightRatio);

  [[nodiscard]] QString content() const;
  [[nodiscard]] QString address() const { return address_; }
  [[nodiscard]] QAbstractButton* action() const { return action_; }

 private:
  NoticeDialog(QWidget* window, const QJsonObject& notice, qreal heightRatio);

  QString address_;
  QAbstractButton* action_ = nullptr;
};
