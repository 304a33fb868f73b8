#pragma once

#include "platform/method_channel.h"

#include <QCoroTask>
#include <QSizeF>

#include <functional>
#include <optional>

// Fitting the main window to the screen: 90 % of the screen's usable height, at most 800,
// in the proportion 420 : 800, never narrower than 320; centred.
struct WindowFit {
  static constexpr double screenFraction = 0.9;
  static constexpr double maxHeight = 800;
  static constexpr double widthPerHeight = 420.0 / 800.0;
  static constexpr double minWidth = 320;

  // The window size for a screen whose usable height is `clientHeight`.
  static QSizeF sizeFor(int clientHeight);
};

// Asks the host for the screen's usable height ("getClientHeight"; the window's own height
// when it has no answer), and when it differs from the last one, sizes and centres the
// window, runs `applied` and records the new height ratio.
QCoro::Task<> adjustWindow(MethodChannel& channel, std::function<QCoro::Task<>()> applied);
