#pragma once

#include "widgets/alert_dialog.h"

#include <QCoroTask>

class DialogField;
class QPushButton;

// The dialog for a backend address that customer service gave the user, offered while no
// backend host can be reached. An accepted address replaces the host list for this run
// (it is not stored) and the account information is fetched through it; the dialog closes
// only when the backend accepted that request.
class ManualAddressDialog : public AlertDialog {
  Q_OBJECT

 public:
  static constexpr int addressLength = 40;
  // Addresses this short or shorter cannot be one; OK ignores them.
  static constexpr int shortestIgnored = 5;

  static ManualAddressDialog* open(QWidget* window);

  QCoro::Task<> confirm();

  // The host-list entry for typed text: "https://" in front unless it mentions "http".
  static QString hostFor(const QString& typed);

  [[nodiscard]] DialogField* addressField() const { return address_; }
  [[nodiscard]] QPushButton* okButton() const { return actions().at(0); }
  [[nodiscard]] QPushButton* cancelButton() const { return actions().at(1); }

 private:
  explicit ManualAddressDialog(QWidget* window);

  DialogField* address_;
};
