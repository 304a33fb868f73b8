/*
 * Sets up the main window and, on every resize, stretches each child widget that is not a window
 * of its own to fill it.
 */
#include "main_app_window.h"

#include <QResizeEvent>

MainAppWindow::MainAppWindow(QWidget* parent) : QWidget(parent) {
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  // Closing then only hides it; the object lives on to be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void MainAppWindow::resizeEvent(QResizeEvent* event) {
  // The interface root fills the window.
  for (QObject* child : children()) {
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) {
      widget->setGeometry(QRect(QPoint(0, 0), event->size()));
    }
  }
  QWidget::resizeEvent(event);
}
