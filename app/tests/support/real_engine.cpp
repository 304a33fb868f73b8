#include "support/real_engine.h"
#include "support/await_task.h"

#include "engine/constants.h"
#include "engine/controller_secret.h"
#include "engine/engine_channel.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

void RealEngine::start(const std::function<QString(const QString&)>& clientAddress) {
  _home = std::make_unique<QTemporaryDir>();
  EngineChannel::init();
  Constants::homeDir = _home->path();
  awaitTask(EngineChannel::setHomeDir(_home->path()));
  const QString address = awaitTask(EngineChannel::startRust(QStringLiteral("127.0.0.1:0")));
  if (address.isEmpty()) {
    qFatal("the engine's controller did not start");
  }
  Constants::rustAddr = clientAddress ? clientAddress(address) : address;
}

void RealEngine::startService() {
  const QString config = homeDir() + QStringLiteral("/config.dat");
  QFile::remove(config);
  if (!QFile::copy(QStringLiteral(ORVAN_BIN_DIR "/assets/config.dat"), config)) {
    qFatal("cannot copy the base configuration");
  }
  // Locked as the client locks it at start-up, so every call the tests make goes through
  // the client's own authorisation.
  Constants::controllerSecret = newControllerSecret();
  if (!awaitTask(setStartConfiguration(config, Constants::controllerSecret.value())) ||
      !awaitTask(EngineChannel::startService())) {
    qFatal("the engine's proxy service did not start (is port 7890 in use?)");
  }
}

QString RealEngine::homeDir() { return _home->path(); }

namespace {

QByteArray get(QNetworkAccessManager& manager, const QNetworkRequest& request, int timeoutMs) {
  const QUrl url = request.url();
  std::unique_ptr<QNetworkReply> reply(manager.get(request));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
    qWarning("GET %s failed: %s", qPrintable(url.toString()), qPrintable(reply->errorString()));
    return {};
  }
  return reply->readAll();
}

}  // namespace

QJsonDocument RealEngine::controllerGet(const QString& path) {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(QUrl(QStringLiteral("http://") + Constants::rustAddr.value() + path));
  if (Constants::controllerSecret.isSet()) {
    request.setRawHeader(QByteArrayLiteral("Authorization"),
                         QByteArrayLiteral("Bearer ") + Constants::controllerSecret.value());
  }
  return QJsonDocument::fromJson(get(manager, request, 5000));
}

QByteArray fetchThroughProxy(const QString& url, quint16 proxyPort) {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
  return get(manager, QNetworkRequest(QUrl(url)), 10000);
}
