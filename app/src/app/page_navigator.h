#pragma once

#include "app/page.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

// The application's stack of pages inside the main window. A page that comes in fades in
// over the one it covers (opacity with an ease-in curve); the covered page is not
// animated. Pages fill the navigator and follow its size.
class PageNavigator : public QWidget {
  Q_OBJECT

 public:
  static constexpr int transitionMs = 300;

  explicit PageNavigator(QWidget* parent = nullptr);
  ~PageNavigator() override;

  // Puts `page` on top; back (pop) returns to the page below.
  void push(std::unique_ptr<Page> page);
  // Puts `page` in place of the top page, which is destroyed: nothing leads back to it.
  void replace(std::unique_ptr<Page> page);
  // Removes the top page (never the last one), which is hidden at once and destroyed on
  // the next turn of the event loop, and builds the page below.
  void pop();

  [[nodiscard]] Page* current() const;
  [[nodiscard]] std::size_t depth() const { return pages_.size(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void show(Page* page);

  std::vector<std::unique_ptr<Page>> pages_;
};
