#pragma once

#include "app/page.h"

#include <QCoroTask>
#include <QList>

#include <functional>

class AppLocalizations;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ToggleSwitch;

// The account tab: who is logged in, then the account and application settings — another
// account, customer service, the remember-me page, the language, launch at login, the
// password and the return to the device's own account; while no backend host answers,
// also a backend address typed by hand. It keeps no data of its own: every build shows
// the shared state.
class MinePage : public Page {
  Q_OBJECT

 public:
  static constexpr int pageNumber = 3;

  // One settings row: decoration, label, what trails it, and what a tap does.
  struct Item {
    QColor iconBackground;
    char16_t icon = 0;
    QColor iconColor;
    QString label;
    QWidget* trailing = nullptr;  // an arrow, a value with an arrow, or a switch
    std::function<void()> onTap;  // none: the trailing control acts by itself
  };

  // Starts initData, without waiting for it.
  explicit MinePage(QWidget* parent = nullptr);
  ~MinePage() override;

  // Registers the page, applies the language and shows the current state.
  void build() override;

  // The start request: registers the device when there is no account yet, else refreshes
  // the account information. Runs on safely when the page goes while it waits.
  QCoro::Task<> initData();

  // The text beside "Language" for a choice ("", "zh", "en") in `texts`' language.
  static QString languageChoiceName(const QString& choice, const AppLocalizations& texts);

  // ---- actions (what the controls do)
  QCoro::Task<> switchAccount();
  QCoro::Task<> manualAddress();
  QCoro::Task<> contactService();
  void openRememberMe();
  void openLanguageSheet();
  void flipStartup();
  void flipConnectAtStart();
  QCoro::Task<> modifyPassword();
  QCoro::Task<> resumeAccount();

  // ---- what the page shows
  [[nodiscard]] QLabel* userLabel() const { return userLabel_; }
  [[nodiscard]] QPushButton* switchButton() const { return switchButton_; }
  // The settings rows now shown, top to bottom.
  [[nodiscard]] QList<QWidget*> visibleRows() const;
  [[nodiscard]] QWidget* manualRow() const { return manualRow_; }
  [[nodiscard]] QWidget* contactRow() const { return contactRow_; }
  [[nodiscard]] QWidget* rememberRow() const { return rememberRow_; }
  [[nodiscard]] QWidget* languageRow() const { return languageRow_; }
  [[nodiscard]] QWidget* startupRow() const { return startupRow_; }
  [[nodiscard]] QLabel* languageValue() const { return languageValue_; }
  [[nodiscard]] ToggleSwitch* startupSwitch() const { return startupSwitch_; }
  [[nodiscard]] QWidget* connectAtStartRow() const { return connectAtStartRow_; }
  [[nodiscard]] ToggleSwitch* connectAtStartSwitch() const { return connectAtStartSwitch_; }
  [[nodiscard]] QPushButton* modifyPasswordButton() const { return modifyButton_; }
  [[nodiscard]] QPushButton* resumeAccountButton() const { return resumeButton_; }
  [[nodiscard]] QLabel* versionLabel() const { return versionLabel_; }
  // The label text of a row made by buildItem.
  static QString rowLabel(const QWidget* row);

 private:
  // A settings row, with its label and trailing element, sized at build.
  QWidget* buildItem(const Item& item);
  QFrame* buildDivider();
  QWidget* forwardArrow();
  void applySizes(qreal heightRatio);

  QVBoxLayout* column_;
  QFrame* header_;
  QLabel* userIcon_;
  QLabel* userLabel_;
  QPushButton* switchButton_;
  QFrame* settings_;
  QVBoxLayout* settingsColumn_;
  QWidget* manualRow_;
  QFrame* manualDivider_;
  QWidget* contactRow_;
  QWidget* rememberRow_;
  QWidget* languageRow_;
  QWidget* startupRow_;
  QLabel* languageValue_;
  ToggleSwitch* startupSwitch_;
  QWidget* connectAtStartRow_;
  ToggleSwitch* connectAtStartSwitch_;
  QPushButton* modifyButton_;
  QPushButton* resumeButton_;
  QLabel* versionLabel_;
  QList<QWidget*> rows_;
  QList<QWidget*> arrows_;
  qreal appliedHeightRatio_ = 0;  // none yet
};
