#pragma once

#include "widgets/alert_dialog.h"

#include <QCoroTask>

class DialogField;
class QPushButton;

// The dialog for a backend address that customer service gave the user, offered while no
// backend host can be reached. The account information is fetched through the address
// first; only an accepted answer lets it replace the host list for this run (it is not
// stored) and closes the dialog, so a typo never cuts off the hosts that were there. An
// address that could not carry backend calls (plain http beyond this machine, another
// scheme) is refused with the reason.
class ManualAddressDialog : public AlertDialog {
  Q_OBJECT

 public:
  static constexpr int addressLength = 40;
  // Addresses this short or shorter cannot be one; OK ignores them.
  static constexpr int shortestIgnored = 5;

  static ManualAddressDialog* open(QWidget* window);

  QCoro::Task<> confirm();

  // The host-list entry for typed text: trimmed, "https://" in front unless it begins
  // with a scheme (in any case), the scheme in lower case.
  static QString hostFor(const QString& typed);

  [[nodiscard]] DialogField* addressField() const { return address_; }
  [[nodiscard]] QPushButton* okButton() const { return actions().at(0); }
  [[nodiscard]] QPushButton* cancelButton() const { return actions().at(1); }

 private:
  explicit ManualAddressDialog(QWidget* window);

  DialogField* address_;
};
