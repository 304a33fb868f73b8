#include "app/page_navigator.h"

#include "widgets/title_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// The first control of `page` that Tab reaches, in the order Tab goes.
QWidget* firstControl(QWidget* page) {
  for (QWidget* each = page->nextInFocusChain(); each != nullptr && each != page;
       each = each->nextInFocusChain()) {
    if (page->isAncestorOf(each) && (each->focusPolicy() & Qt::TabFocus) != 0 &&
        each->isVisibleTo(page) && each->isEnabled()) {
      return each;
    }
  }
  return nullptr;
}

}  // namespace

PageNavigator::PageNavigator(QWidget* parent) : QWidget(parent) {
  // Only while the focus is inside the pages: an open dialog or sheet has Escape for itself.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &PageNavigator::goBack);
}

void PageNavigator::goBack() {
  if (pages_.size() <= 1) {
    return;
  }
  if (auto* bar = current()->findChild<TitleBar*>()) {
    bar->backButton()->click();
  }
}

PageNavigator::~PageNavigator() = default;

Page* PageNavigator::current() const { return pages_.empty() ? nullptr : pages_.back().get(); }

void PageNavigator::show(Page* page) {
  page->setParent(this);
  page->setGeometry(rect());
  auto* effect = new QGraphicsOpacityEffect(page);
  effect->setOpacity(0.0);
  page->setGraphicsEffect(effect);
  page->show();
  page->raise();
  page->build();
  auto* fade = new QPropertyAnimation(effect, "opacity", page);
  fade->setDuration(transitionMs);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setEasingCurve(QEasingCurve::InCubic);
  // Once opaque the effect goes, so the page paints at full speed again.
  connect(fade, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void PageNavigator::push(std::unique_ptr<Page> page) {
  Page* shown = page.get();
  focusBelow_.resize(pages_.size());
  if (!focusBelow_.empty()) {
    focusBelow_.back() = QApplication::focusWidget();
  }
  pages_.push_back(std::move(page));
  show(shown);
  // Into the new page only when the focus was among the pages (or nowhere).
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || isAncestorOf(focused)) {
    if (QWidget* first = firstControl(shown)) {
      first->setFocus(Qt::OtherFocusReason);
    }
  }
}

void PageNavigator::replace(std::unique_ptr<Page> page) {
  std::unique_ptr<Page> leaving;
  if (!pages_.empty()) {
    leaving = std::move(pages_.back());
    pages_.pop_back();
  }
  Page* shown = page.get();
  pages_.push_back(std::move(page));
  show(shown);
  // The page it covers stays visible under the fade, then goes.
  if (leaving) {
    Page* old = leaving.release();
    old->setParent(this);
    QTimer::singleShot(transitionMs, old, &QObject::deleteLater);
  }
}

void PageNavigator::pop() {
  if (pages_.size() <= 1) {
    return;
  }
  // The leaving page may be the one whose click asked for this: it goes once that click
  // has been handled.
  Page* leaving = pages_.back().release();
  pages_.pop_back();
  leaving->hide();
  leaving->deleteLater();
  if (Page* below = current()) {
    below->show();
    below->build();
    focusBelow_.resize(pages_.size());
    if (QPointer<QWidget> back = focusBelow_.back(); back && below->isAncestorOf(back)) {
      back->setFocus(Qt::OtherFocusReason);
    }
  }
}

bool PageNavigator::focusNextPrevChild(bool next) {
  Page* top = current();
  if (top == nullptr) {
    return QWidget::focusNextPrevChild(next);
  }
  QList<QWidget*> controls;
  for (QWidget* each = top->nextInFocusChain(); each != top; each = each->nextInFocusChain()) {
    if (top->isAncestorOf(each) && (each->focusPolicy() & Qt::TabFocus) != 0 &&
        each->isVisibleTo(top) && each->isEnabled()) {
      controls.append(each);
    }
  }
  if (controls.isEmpty()) {
    return false;
  }
  // Reading order: line by line from the top, left to right within a line, whatever order
  // the widgets were made in (a page's controls and the shell's tabs below them).
  const auto place = [this](const QWidget* control) {
    const QPoint at = control->mapTo(this, QPoint(0, 0));
    return std::pair{at.y(), at.x()};
  };
  std::stable_sort(controls.begin(), controls.end(),
                   [&place](const QWidget* a, const QWidget* b) { return place(a) < place(b); });
  const qsizetype count = controls.size();
  const qsizetype current = controls.indexOf(QApplication::focusWidget());
  const qsizetype target = current < 0 ? (next ? 0 : count - 1)
                                       : (current + (next ? 1 : count - 1)) % count;
  controls.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void PageNavigator::resizeEvent(QResizeEvent* event) {
  for (const auto& page : pages_) {
    page->setGeometry(QRect(QPoint(0, 0), event->size()));
  }
  QWidget::resizeEvent(event);
}
