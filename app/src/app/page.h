#pragma once

#include <QWidget>

// A screen of the client. build() brings its persistent child widgets up to date from the
// shared state; it never re-creates what the user is looking at (animations, scroll
// positions, open dialogs live across builds). Requests for a build within one turn of the
// event loop are merged into one.
class Page : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  virtual void build() = 0;

  // Schedules one build on the next turn of the event loop.
  void requestBuild();

 private:
  bool buildPending_ = false;
};
