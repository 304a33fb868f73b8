#pragma once

#include "platform/method_channel.h"

class QWidget;

// The runner's answers on "platform_channel": "getClientHeight" (the usable height of the
// screen the main window is on, fraction dropped), "finishInit" (true); anything else is
// not implemented.
class ChannelPlugin {
 public:
  static void registerWith(MethodChannel& channel, const QWidget* window);
  static void handle(const QString& method, const QVariant& arguments, const QWidget* window,
                     const MethodChannel::Reply& reply);
};
