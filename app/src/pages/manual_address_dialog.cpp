/*
 * Builds the dialog that tries a backend address typed by the user. hostFor turns the typed text
 * into a host-list entry. confirm() checks its length and scheme, swaps it in as the only host,
 * and fetches the account information through it. Whether the address stays or the earlier list
 * and index come back depends on whether Global::verifyResponse accepts the answer.
 */
#include "pages/manual_address_dialog.h"

#include "app/icon_font.h"
#include "backend/http_request.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/dialog_field.h"

#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

#include <utility>

ManualAddressDialog::ManualAddressDialog(QWidget* window)
    : AlertDialog(window, Profile::heightRatio, Outside::stays),
      address_(new DialogField({.icon = icons::web,
                                .label = Global::l10n().urlLabel(),
                                .hint = Global::l10n().urlHint(),
                                .maxLength = addressLength,
                                .inputKind = Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase})) {
  const AppLocalizations& texts = Global::l10n();
  setTitle(texts.upgrade());
  addContent(address_);
  connect(addAction(texts.confirm()), &QAbstractButton::clicked, this,
          [this] { [[maybe_unused]] auto running = confirm(); });
  connect(addAction(texts.cancel()), &QAbstractButton::clicked, this, &AlertDialog::dismiss);
}

ManualAddressDialog* ManualAddressDialog::open(QWidget* window) {
  auto* dialog = new ManualAddressDialog(window);  // owned by the window
  // The qualification is needed because this class's static open(QWidget*) hides
  // AlertDialog::open.
  dialog->AlertDialog::open();
  return dialog;
}

QString ManualAddressDialog::hostFor(const QString& typed) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  const QString text = typed.trimmed();
  const QRegularExpressionMatch match = scheme.match(text);
  if (!match.hasMatch()) {
    return QStringLiteral("https://") + text;
  }
  return match.captured().toLower() + text.mid(match.capturedLength());
}

QCoro::Task<> ManualAddressDialog::confirm() {
  // The dialog can be closed and deleted while the request below is pending, and this guard goes
  // null when that happens.
  const QPointer<ManualAddressDialog> self(this);
  const QString typed = address_->text().trimmed();
  // Example: "a.com" has 5 characters and is ignored without a toast, while "ab.com" goes on.
  if (typed.size() <= shortestIgnored) {
    co_return;
  }
  const QString host = hostFor(typed);
  // A refused address never touches Profile::hostList or hostIndex.
  if (!HttpRequest::mayCarryRequests(QUrl(host))) {
    Global::showToast(Global::l10n().addressRefused());
    co_return;
  }
  // The address stands alone in the list while it is tried, and the list that was there
  // comes back unless the backend accepts the answer through it. Should an answer
  // meanwhile have brought a list of its own, that one stays.
  const QStringList trial{host};
  // std::exchange installs the trial list and index 0 and hands back the values that were there.
  const QStringList before = std::exchange(Profile::hostList, trial);
  const int indexBefore = std::exchange(Profile::hostIndex, 0);
  const std::optional<BackendAnswer> answer = co_await HttpRequest::requestFetchInfo();
  if (Global::verifyResponse(answer)) {
    if (self) {
      // On success the trial list stays in force. Only the dialog is closed, and only if it still
      // exists.
      self->dismiss();
    }
    co_return;
  }
  if (Profile::hostList == trial) {
    Profile::hostList = before;
    Profile::hostIndex = indexBefore;
  }
}
