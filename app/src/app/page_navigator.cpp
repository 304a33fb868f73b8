#include "app/page_navigator.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTimer>

PageNavigator::PageNavigator(QWidget* parent) : QWidget(parent) {}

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
  pages_.push_back(std::move(page));
  show(shown);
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
  }
}

void PageNavigator::resizeEvent(QResizeEvent* event) {
  for (const auto& page : pages_) {
    page->setGeometry(QRect(QPoint(0, 0), event->size()));
  }
  QWidget::resizeEvent(event);
}
