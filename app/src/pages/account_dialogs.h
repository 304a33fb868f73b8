#pragma once

#include "widgets/alert_dialog.h"

#include <QCoroTask>

class DialogField;
class QPushButton;

// The three dialogs of the account page that change the account the client works under.
// Each is modal over the whole window until one of its actions closes it; "Cancel" only
// closes. While a request is under way the dialog stays open and its buttons stay active.

// Log in to another account with a user name and password.
class LoginDialog : public AlertDialog {
  Q_OBJECT

 public:
  static constexpr int userNameLength = 10;
  static constexpr int passwordLength = 15;

  static LoginDialog* open(QWidget* window);

  // "OK": logs in with what was typed; ends a connection made under the old account.
  QCoro::Task<> confirm();

  [[nodiscard]] DialogField* userField() const { return user_; }
  [[nodiscard]] DialogField* passwordField() const { return password_; }
  [[nodiscard]] QPushButton* okButton() const { return actions().at(0); }
  [[nodiscard]] QPushButton* cancelButton() const { return actions().at(1); }

 private:
  explicit LoginDialog(QWidget* window);

  DialogField* user_;
  DialogField* password_;
};

// Set a new password for the current account; never touches the connection.
class ChangePasswordDialog : public AlertDialog {
  Q_OBJECT

 public:
  static constexpr int passwordLength = 15;

  static ChangePasswordDialog* open(QWidget* window);

  QCoro::Task<> confirm();

  [[nodiscard]] DialogField* passwordField() const { return password_; }
  [[nodiscard]] QPushButton* okButton() const { return actions().at(0); }
  [[nodiscard]] QPushButton* cancelButton() const { return actions().at(1); }

 private:
  explicit ChangePasswordDialog(QWidget* window);

  DialogField* password_;
};

// Give up the logged-in account and return to the device's own.
class ResumeAccountDialog : public AlertDialog {
  Q_OBJECT

 public:
  static ResumeAccountDialog* open(QWidget* window);

  // "OK": asks for the device's account; closes whether or not the backend agreed.
  QCoro::Task<> confirm();

  [[nodiscard]] QPushButton* okButton() const { return actions().at(0); }
  [[nodiscard]] QPushButton* cancelButton() const { return actions().at(1); }

 private:
  explicit ResumeAccountDialog(QWidget* window);
};

// The longest user name or password the dialogs send; anything longer, or empty, is
// ignored without a word.
inline constexpr int longestAccountText = 20;
