#include "channel_plugin.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

void ChannelPlugin::registerWith(MethodChannel& channel) {
  channel.setMethodCallHandler(&ChannelPlugin::handle);
}

void ChannelPlugin::handle(const QString& method, const QVariant& /*arguments*/,
                           const MethodChannel::Reply& reply) {
  if (method == u"getClientHeight") {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // No screen at all (a headless session): no answer, and the client uses its own height.
    if (screen == nullptr) {
      reply(MethodChannel::Result::success(QVariant()));
      return;
    }
    reply(MethodChannel::Result::success(
        static_cast<int>(std::trunc(screen->availableGeometry().height()))));
  } else if (method == u"finishInit") {
    reply(MethodChannel::Result::success(true));
  } else {
    reply(MethodChannel::Result::notImplementedResult());
  }
}
