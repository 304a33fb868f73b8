// The trust of backend calls and template downloads: a CA named by ORVAN_EXTRA_CA_FILE is
// trusted beside the system's roots, never instead of them, so a development backend does
// not cut the client off from every other service it fetches from.
#include "backend/backend_tls.h"
#include "support/peer_process.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

class BackendTlsTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;
  QList<QSslCertificate> extra_;

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(folder_.isValid());
    QVERIFY(runCommand(QStringLiteral("openssl"),
                       {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                        QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                        QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=development backend CA")},
                       folder_.path()));
    const QString caFile = folder_.filePath(QStringLiteral("ca.pem"));
    extra_ = QSslCertificate::fromPath(caFile, QSsl::Pem);
    QCOMPARE(extra_.size(), 1);
    qputenv("ORVAN_EXTRA_CA_FILE", caFile.toUtf8());
  }

  void theExtraCaIsTrustedBesideTheSystemRoots() {
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    if (system.isEmpty()) {
      QSKIP("this system trusts no roots (ca-certificates is not installed)");
    }
    const QList<QSslCertificate> trusted = backendTlsConfiguration().caCertificates();
    QVERIFY(trusted.contains(extra_.first()));
    qsizetype missing = 0;
    for (const QSslCertificate& root : system) {
      missing += trusted.contains(root) ? 0 : 1;
    }
    QVERIFY2(missing == 0, qPrintable(QStringLiteral("%1 of the system's %2 roots are not trusted")
                                          .arg(missing)
                                          .arg(system.size())));
  }
};

QTEST_MAIN(BackendTlsTest)
#include "backend_tls_test.moc"
