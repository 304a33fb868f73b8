/*
 * Builds the backend's notice from a JSON object and opens it as an overlay on the given window;
 * the single action button dismisses the notice and then opens the notice's address.
 */
#include "pages/notice_dialog.h"

#include "platform/url_opener.h"

#include <QLabel>
#include <QPushButton>

NoticeDialog* NoticeDialog::open(QWidget* window, const QJsonObject& notice, qreal heightRatio) {
  auto* dialog = new NoticeDialog(window, notice, heightRatio);  // owned by the window
  // Qualified with the base class because the static open declared here hides the inherited open
  // by name.
  dialog->ModalOverlay::open();
  return dialog;
}

NoticeDialog::NoticeDialog(QWidget* window, const QJsonObject& notice, qreal heightRatio)
    : AlertDialog(window, heightRatio, Outside::closes),
      address_(notice.value(QStringLiteral("url")).toString()) {
  setTitle(notice.value(QStringLiteral("title")).toString());
  setMessage(notice.value(QStringLiteral("text")).toString());
  action_ = addAction(notice.value(QStringLiteral("button")).toString());
  connect(action_, &QAbstractButton::clicked, this, [this] {
    // Copied into a local before dismiss, so the lambda no longer reads the dialog's member once
    // the dialog has been dismissed.
    const QString address = address_;
    dismiss();
    if (!address.isEmpty()) {
      openWebAddress(address);
    }
  });
}

QString NoticeDialog::content() const { return message(); }
