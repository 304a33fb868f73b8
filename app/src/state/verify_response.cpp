#include "platform/url_opener.h"
#include "state/global.h"

bool Global::verifyResponse(const std::optional<BackendAnswer>& answer) {
  if (!answer || !answer->hasObject()) {
    return false;
  }
  if (answer->hasCode(0)) {
    return true;
  }
  if (answer->hasCode(1001)) {
    return false;
  }
  const QJsonObject envelope = answer->object();
  if (const QJsonValue message = envelope.value(QStringLiteral("message")); message.isString()) {
    showToast(message.toString());
  }
  if (const QJsonValue address = envelope.value(QStringLiteral("msg_url"));
      address.isString() && !address.toString().isEmpty()) {
    openWebAddress(address.toString());
  }
  return false;
}
