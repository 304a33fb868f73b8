#include "pages/manual_address_dialog.h"

#include "app/icon_font.h"
#include "backend/http_request.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/dialog_field.h"

#include <QPointer>
#include <QPushButton>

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
  dialog->AlertDialog::open();
  return dialog;
}

QString ManualAddressDialog::hostFor(const QString& typed) {
  return typed.contains(QLatin1String("http")) ? typed : QStringLiteral("https://") + typed;
}

QCoro::Task<> ManualAddressDialog::confirm() {
  const QPointer<ManualAddressDialog> self(this);
  const QString typed = address_->text();
  if (typed.size() <= shortestIgnored) {
    co_return;
  }
  Profile::hostList = QStringList{hostFor(typed)};
  Profile::hostIndex = 0;
  const std::optional<BackendAnswer> answer = co_await HttpRequest::requestFetchInfo();
  if (Global::verifyResponse(answer) && self) {
    self->dismiss();
  }
}
