#pragma once

#include "platform/method_channel.h"

// The runner's answers on "platform_channel": "getClientHeight" (the usable height of the
// primary screen, fraction dropped), "finishInit" (true); anything else is not
// implemented.
class ChannelPlugin {
 public:
  static void registerWith(MethodChannel& channel);
  static void handle(const QString& method, const QVariant& arguments,
                     const MethodChannel::Reply& reply);
};
