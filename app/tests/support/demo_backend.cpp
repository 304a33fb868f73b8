#include "support/demo_backend.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

QString demoBackendBinary() { return QStringLiteral(ORVAN_BIN_DIR "/orvan-demo-backend"); }

DemoBackend::DemoBackend(int listeners, const QJsonObject& config, const QString& dataDir) {
  if (dataDir.isEmpty()) {
    ownDir_ = std::make_unique<QTemporaryDir>();
    dataDir_ = ownDir_->path();
  } else {
    dataDir_ = dataDir;
  }
  QStringList arguments{QStringLiteral("--data"), dataDir_};
  for (int i = 0; i < listeners; ++i) {
    arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
  }
  if (!config.isEmpty()) {
    const QString configPath = dataDir_ + QStringLiteral("/test-config.json");
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0) {
      qFatal("cannot write the stand-in's configuration");
    }
    arguments << QStringLiteral("--config") << configPath;
  }
  process_ = std::make_unique<QProcess>();
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->start(demoBackendBinary(), arguments);
  QEventLoop wait;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
  QObject::connect(process_.get(), &QProcess::finished, &wait, &QEventLoop::quit);
  deadline.start(20000);
  QStringList found;
  while (found.size() < listeners && deadline.isActive() &&
         process_->state() != QProcess::NotRunning) {
    while (process_->canReadLine()) {
      const QString line = QString::fromUtf8(process_->readLine()).trimmed();
      if (line.startsWith(QStringLiteral("listening "))) {
        found.append(line.mid(10));
      }
    }
    if (found.size() < listeners) {
      QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, &wait, &QEventLoop::quit,
                       Qt::SingleShotConnection);
      wait.exec();
    }
  }
  if (found.size() == listeners) {
    urls_ = found;
  } else {
    qWarning("the backend stand-in did not start its %d listeners", listeners);
  }
  QFile token(dataDir_ + QStringLiteral("/admin-token"));
  if (token.open(QIODevice::ReadOnly)) {
    adminToken_ = token.readAll().trimmed();
  }
}

DemoBackend::~DemoBackend() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
      process_->kill();
      process_->waitForFinished(5000);
    }
  }
}

QByteArray DemoBackend::admin(const QByteArray& verb, int listener, const QString& path,
                              const QByteArray& body) {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(QUrl(baseUrl(listener) + path));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromPath(caFile()));
  request.setSslConfiguration(tls);
  request.setRawHeader("X-Demo-Admin", adminToken_);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
    qWarning("stand-in control %s %s failed: %s", verb.constData(), qPrintable(path),
             qPrintable(reply->errorString()));
    return {};
  }
  return reply->readAll();
}

void DemoBackend::setFault(int listener, const QJsonObject& fault) {
  admin("POST", listener, QStringLiteral("/demo/faults"),
        QJsonDocument(fault).toJson(QJsonDocument::Compact));
}

void DemoBackend::clearFaults(int listener) {
  admin("DELETE", listener, QStringLiteral("/demo/faults"));
}

QJsonArray DemoBackend::requests(int listener) {
  return QJsonDocument::fromJson(admin("GET", listener, QStringLiteral("/demo/requests"))).array();
}

void DemoBackend::clearRequests(int listener) {
  admin("DELETE", listener, QStringLiteral("/demo/requests"));
}

void DemoBackend::expireTokens() { admin("POST", 0, QStringLiteral("/demo/expire-tokens")); }

void DemoBackend::setConfig(const QJsonObject& config) {
  admin("POST", 0, QStringLiteral("/demo/config"),
        QJsonDocument(config).toJson(QJsonDocument::Compact));
}

void DemoBackend::setConfigText(const QByteArray& config) {
  admin("POST", 0, QStringLiteral("/demo/config"), config);
}

QJsonArray DemoBackend::requestsTo(int listener, const QString& path) {
  QJsonArray matching;
  for (const QJsonValue& request : requests(listener)) {
    if (request[QStringLiteral("path")].toString() == path) {
      matching.append(request);
    }
  }
  return matching;
}
