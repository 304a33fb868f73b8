#include "app/page.h"

#include <QMetaObject>

void Page::requestBuild() {
  if (buildPending_) {
    return;
  }
  buildPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        buildPending_ = false;
        build();
        update();
      },
      Qt::QueuedConnection);
}
