#pragma once

#include "app/page.h"

class QFrame;
class QLabel;
class QVBoxLayout;

// The account tab: who is logged in, then the account and application settings.
class MinePage : public Page {
  Q_OBJECT

 public:
  static constexpr int pageNumber = 3;

  explicit MinePage(QWidget* parent = nullptr);

  // Registers the page, applies the language and shows the current account.
  void build() override;

  // "用户: " / "User: " and the account name.
  [[nodiscard]] QLabel* userLabel() const { return userLabel_; }

 private:
  QVBoxLayout* column_;
  QFrame* header_;
  QLabel* userIcon_;
  QLabel* userLabel_;
};
