#pragma once

#include "app/page.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

// The application's stack of pages inside the main window. A page that comes in fades in
// over the one it covers (opacity with an ease-in curve); the covered page is not
// animated. Pages fill the navigator and follow its size.
//
// The keyboard goes with the pages: a page that comes in takes the focus (its first
// control: the back arrow of a pushed page), Escape on a pushed page goes back as its back
// arrow does, and the page below gets the focus back on the control that had it.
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
  // Tab and Shift+Tab go round the top page's controls only, in reading order: the pages
  // it covers stay shown under it but are out of reach.
  bool focusNextPrevChild(bool next) override;

 private:
  void show(Page* page);

  // Escape: the top page's back arrow, when there is a page to go back to.
  void goBack();

  std::vector<std::unique_ptr<Page>> pages_;
  // Per page, the control that had the focus when the page above it came in.
  std::vector<QPointer<QWidget>> focusBelow_;
};
