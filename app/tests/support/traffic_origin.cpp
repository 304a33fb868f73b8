#include "support/traffic_origin.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

constexpr int transferLimitMs = 20000;

// The reply's body once it has finished, or none on an error or after the limit.
std::optional<QByteArray> finished(QNetworkReply* started) {
  const std::unique_ptr<QNetworkReply> reply(started);
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(transferLimitMs, &loop, &QEventLoop::quit);
  loop.exec();
  if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
    qWarning("%s through the engine failed: %s", qPrintable(reply->url().toString()),
             qPrintable(reply->errorString()));
    return std::nullopt;
  }
  return reply->readAll();
}

}  // namespace

TrafficOrigin::TrafficOrigin()
    : server_([](const ScriptedHttpServer::Received& request) {
        if (request.method == "GET" && request.target.startsWith("/bytes/")) {
          return ScriptedHttpServer::respond(200,
                                             QByteArray(request.target.mid(7).toLongLong(), 'x'));
        }
        return ScriptedHttpServer::respond(200, "ok");
      }) {}

bool TrafficOrigin::exchange(quint64 up, quint64 down, quint16 proxyPort) {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
  QNetworkRequest upload(QUrl(server_.baseUrl() + QStringLiteral("/upload")));
  upload.setHeader(QNetworkRequest::ContentTypeHeader,
                   QByteArrayLiteral("application/octet-stream"));
  const std::optional<QByteArray> taken =
      finished(manager.post(upload, QByteArray(static_cast<qsizetype>(up), 'u')));
  const std::optional<QByteArray> fetched = finished(manager.get(
      QNetworkRequest(QUrl(server_.baseUrl() + QStringLiteral("/bytes/%1").arg(down)))));
  return taken == QByteArray("ok") && fetched && static_cast<quint64>(fetched->size()) == down;
}
