#include "support/page_test_support.h"

#include <QJsonValue>

QStringList requestPaths(const QJsonArray& requests) {
  QStringList list;
  for (const QJsonValue& request : requests) {
    list.append(request[QStringLiteral("path")].toString());
  }
  return list;
}
