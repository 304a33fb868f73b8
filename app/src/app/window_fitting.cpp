/*
 * Computes the main window's size from the screen's usable height. adjustWindow asks the host for
 * that height, resizes and centres the window only when the height has changed, and then updates
 * the global height ratio.
 */
#include "app/window_fitting.h"

#include "app/window_manager.h"
#include "state/global.h"
#include "state/profile.h"

#include <algorithm>

QSizeF WindowFit::sizeFor(int clientHeight) {
  // Example: a client height of 1000 gives min(900, 800) = 800 high and max(420, 320) = 420 wide.
  const double height = std::min(screenFraction * clientHeight, maxHeight);
  const double width = std::max(widthPerHeight * height, minWidth);
  return {width, height};
}

QCoro::Task<> adjustWindow(MethodChannel& channel, std::function<QCoro::Task<>()> applied) {
  const MethodChannel::Result answer =
      co_await channel.invokeMethod(QStringLiteral("getClientHeight"));
  int clientHeight = 0;
  if (answer.isValue() && answer.value.canConvert<int>()) {
    clientHeight = answer.value.toInt();
  } else if (Global::windowManager && Global::windowManager->window()) {
    clientHeight = Global::windowManager->window()->height();
  }
  // A height of 0, which comes from no answer and no window, never counts as unchanged.
  if (Global::clientHeight > 0 && Global::clientHeight == clientHeight) {
    co_return;
  }
  Global::clientHeight = clientHeight;
  if (Global::windowManager) {
    WindowManager::Options options;
    options.size = WindowFit::sizeFor(clientHeight);
    co_await Global::windowManager->waitUntilReadyToShow(options, std::move(applied));
  }
  Global::adjustHeightRatio();
}
