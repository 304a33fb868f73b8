#pragma once

#include "platform/method_channel.h"

// Stands in for the runner on "platform_channel": answers "getClientHeight" with the
// height the test sets (no answer while it is 0) and counts the calls.
class ScreenHost {
 public:
  explicit ScreenHost(MethodChannel& channel) {
    channel.setMethodCallHandler(
        [this](const QString& method, const QVariant&, const MethodChannel::Reply& reply) {
          ++calls;
          if (method == u"getClientHeight") {
            reply(height > 0 ? MethodChannel::Result::success(height)
                             : MethodChannel::Result::success(QVariant()));
          } else {
            reply(MethodChannel::Result::notImplementedResult());
          }
        });
  }
  int height = 0;
  int calls = 0;
};
