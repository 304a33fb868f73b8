#include "backend/backend_tls.h"

#include <QSslCertificate>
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
      base.addCaCertificates(extra);
    }
    return base;
  }();
  return configuration;
}
