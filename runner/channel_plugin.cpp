#include "channel_plugin.h"

#include "app/window_manager.h"

#include <QPointer>
#include <QWidget>

void ChannelPlugin::registerWith(MethodChannel& channel, const QWidget* window) {
  channel.setMethodCallHandler(
      [window = QPointer<const QWidget>(window)](const QString& method, const QVariant& arguments,
                                                 const MethodChannel::Reply& reply) {
        handle(method, arguments, window.data(), reply);
      });
}

void ChannelPlugin::handle(const QString& method, const QVariant& /*arguments*/,
                           const QWidget* window, const MethodChannel::Reply& reply) {
  if (method == u"getClientHeight") {
    // The screen the window is on, so that a window moved to another display fits that
    // one. No screen at all (a headless session): no answer, and the client uses its own
    // height.
    const int height = WindowManager::clientHeight(window);
    reply(MethodChannel::Result::success(height > 0 ? QVariant(height) : QVariant()));
  } else if (method == u"finishInit") {
    reply(MethodChannel::Result::success(true));
  } else {
    reply(MethodChannel::Result::notImplementedResult());
  }
}
