#include "backend/backend_tls.h"

#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>
#include <QtDebug>

QSslConfiguration backendTlsConfiguration() {
  // Read once: the setting belongs to the process's environment at start.
  static const QSslConfiguration configuration = [] {
    QSslConfiguration base = QSslConfiguration::defaultConfiguration();
    const QString extraCaFile = qEnvironmentVariable("ORVAN_EXTRA_CA_FILE");
    if (!extraCaFile.isEmpty()) {
      const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
      if (extra.isEmpty()) {
        qWarning().noquote() << "ORVAN_EXTRA_CA_FILE:" << extraCaFile << "holds no PEM certificate";
      }
      // Adding certificates ends the loading of the system's roots on demand, so they are
      // added as well: the extra CA is trusted beside them, never instead.
      base.addCaCertificates(QSslConfiguration::systemCaCertificates());
      base.addCaCertificates(extra);
    }
    return base;
  }();
  return configuration;
}

QNetworkRequest backendNetworkRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setSslConfiguration(backendTlsConfiguration());
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  return request;
}
