#pragma once

#include "app/page.h"

#include <functional>
#include <memory>

class BottomNavigationWidget;
class QLabel;

// The content of the main window once the splash has gone: an app bar with the title of
// the selected tab, the selected tab's page and the bottom navigation. Only the selected
// page exists: leaving a tab discards its page, and selecting the tab again makes a new
// one, which runs its start-up again. The shell never registers itself as the visible
// page; its tab pages do in their builds.
class MyHome : public Page {
  Q_OBJECT

 public:
  static constexpr int homeTab = 0;
  static constexpr int mineTab = 1;

  // Makes the page of a tab (0 home, 1 account) each time the tab is selected.
  using PageFactory = std::function<std::unique_ptr<Page>(int index)>;

  explicit MyHome(PageFactory pages = defaultTabPages(), QWidget* parent = nullptr);
  ~MyHome() override;

  // The home page and the account page.
  static PageFactory defaultTabPages();

  // Brings the title and the navigation up to date and builds the selected page.
  void build() override;

  // What a click on navigation item `index` does; the selected tab again changes nothing.
  void select(int index);

  [[nodiscard]] int selectedIndex() const { return selected_; }
  [[nodiscard]] Page* page() const { return page_.get(); }
  [[nodiscard]] QLabel* title() const { return title_; }
  [[nodiscard]] QWidget* appBar() const { return appBar_; }
  [[nodiscard]] BottomNavigationWidget* navigation() const { return navigation_; }

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The title and the navigation: language, height ratio, selection.
  void buildChrome();
  void mountPage();

  PageFactory pages_;
  int selected_ = homeTab;
  QWidget* appBar_;
  QLabel* title_;
  QWidget* body_;
  BottomNavigationWidget* navigation_;
  std::unique_ptr<Page> page_;
};
