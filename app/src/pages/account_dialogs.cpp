#include "pages/account_dialogs.h"

#include "app/icon_font.h"
#include "backend/http_request.h"
#include "engine/engine_center.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/dialog_field.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

bool acceptable(const QString& text) {
  return !text.isEmpty() && text.size() <= longestAccountText;
}

// A connection made under the previous account must not outlive it, nor a connect still
// counting down on that account's server. A put-back that fails is told: the account has
// changed all the same.
QCoro::Task<> endConnectionOfOldAccount() {
  if (Global::_vpnState != VpnState::connected && Global::_vpnState != VpnState::connecting &&
      !EngineCenter::proxyOpen) {
    co_return;
  }
  co_await Global::endConnection();
}

// Runs a dialog's confirmation without waiting for it; the dialog may go meanwhile.
template <typename Dialog>
void confirmOnClick(Dialog* dialog) {
  QObject::connect(dialog->okButton(), &QAbstractButton::clicked, dialog,
                   [dialog] { [[maybe_unused]] auto running = dialog->confirm(); });
  QObject::connect(dialog->cancelButton(), &QAbstractButton::clicked, dialog,
                   &AlertDialog::dismiss);
}

// Account dialogs stay until one of their actions closes them, so a stray click beside
// the card never throws away what was typed.
constexpr auto outside = AlertDialog::Outside::stays;

}  // namespace

LoginDialog::LoginDialog(QWidget* window)
    : AlertDialog(window, Profile::heightRatio, outside),
      user_(new DialogField({.icon = icons::account,
                             .label = Global::l10n().userNameLabel(),
                             .hint = Global::l10n().userNameHint(),
                             .maxLength = userNameLength,
                             .inputKind = Qt::ImhPreferNumbers})),
      password_(new DialogField(
          {.icon = icons::lock,
           .label = Global::l10n().passwordLabel(),
           .hint = Global::l10n().passwordHint(),
           .maxLength = passwordLength,
           .hidden = true,
           .inputKind = Qt::ImhPreferNumbers | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText})) {
  const AppLocalizations& texts = Global::l10n();
  setTitle(texts.switchAccount());
  addContent(user_);
  addContent(password_);
  addAction(texts.confirm());
  addAction(texts.cancel());
  confirmOnClick(this);
}

LoginDialog* LoginDialog::open(QWidget* window) {
  auto* dialog = new LoginDialog(window);  // owned by the window
  dialog->AlertDialog::open();
  return dialog;
}

QCoro::Task<> LoginDialog::confirm() {
  const QPointer<LoginDialog> self(this);
  const QString userName = user_->text();
  const QString password = password_->text();
  if (!acceptable(userName) || !acceptable(password)) {
    co_return;
  }
  const std::optional<BackendAnswer> answer =
      co_await HttpRequest::requestAppLogin(userName, password);
  if (!Global::verifyResponse(answer)) {
    co_return;  // open, with what was typed
  }
  co_await endConnectionOfOldAccount();
  if (self) {
    self->dismiss();
  }
}

ChangePasswordDialog::ChangePasswordDialog(QWidget* window)
    : AlertDialog(window, Profile::heightRatio, outside),
      password_(new DialogField(
          {.icon = icons::lock,
           .label = Global::l10n().newPasswordLabel(),
           .hint = Global::l10n().newPasswordHint(),
           .maxLength = passwordLength,
           .hidden = true,
           .inputKind = Qt::ImhPreferNumbers | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText})) {
  const AppLocalizations& texts = Global::l10n();
  setTitle(texts.modifyPassword());
  addContent(password_);
  addAction(texts.confirm());
  addAction(texts.cancel());
  confirmOnClick(this);
}

ChangePasswordDialog* ChangePasswordDialog::open(QWidget* window) {
  auto* dialog = new ChangePasswordDialog(window);
  dialog->AlertDialog::open();
  return dialog;
}

QCoro::Task<> ChangePasswordDialog::confirm() {
  const QPointer<ChangePasswordDialog> self(this);
  const QString password = password_->text();
  if (!acceptable(password)) {
    co_return;
  }
  const std::optional<BackendAnswer> answer = co_await HttpRequest::requestModifyPassword(password);
  if (Global::verifyResponse(answer) && self) {
    self->dismiss();
  }
}

ResumeAccountDialog::ResumeAccountDialog(QWidget* window)
    : AlertDialog(window, Profile::heightRatio, outside) {
  const AppLocalizations& texts = Global::l10n();
  setMessage(texts.resumeAccountQuestion());
  addAction(texts.confirm());
  addAction(texts.cancel());
  confirmOnClick(this);
}

ResumeAccountDialog* ResumeAccountDialog::open(QWidget* window) {
  auto* dialog = new ResumeAccountDialog(window);
  dialog->AlertDialog::open();
  return dialog;
}

QCoro::Task<> ResumeAccountDialog::confirm() {
  const QPointer<ResumeAccountDialog> self(this);
  const std::optional<BackendAnswer> answer = co_await HttpRequest::requestAppInit(2);
  if (Global::verifyResponse(answer)) {
    co_await endConnectionOfOldAccount();
  }
  if (self) {
    self->dismiss();
  }
}
