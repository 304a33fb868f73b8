#include "platform/url_opener.h"

#include <QDesktopServices>
#include <QUrl>

bool openWebAddress(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
    return false;
  }
  return QDesktopServices::openUrl(url);
}
