#pragma once

#include "app/toast_overlay.h"

#include <QString>
#include <QWidget>

// The text of the toast shown over `window`, or `none` when no toast shows. The toast is
// taken away, so the next reading sees only what was shown after this one.
inline QString takeToastText(QWidget& window, const QString& none = QString()) {
  auto* toast = window.findChild<ToastOverlay*>();
  const QString text = toast ? toast->text() : none;
  delete toast;
  return text;
}
