// The credential store against the real Secret Service of the test session
// (gnome-keyring), and against a session bus that has none.
#include "platform/credential_store.h"
#include "support/bus_without_services.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>
#include <utility>

namespace {

using Status = CredentialResult::Status;

constexpr const char* probeFlag = "--credential-probe";

QString statusName(Status status) {
  switch (status) {
    case Status::ok:
      return QStringLiteral("ok");
    case Status::notFound:
      return QStringLiteral("notFound");
    case Status::unavailable:
      return QStringLiteral("unavailable");
  }
  return QStringLiteral("?");
}

// "ok:<secret>" for a successful read, the bare status otherwise: one comparison shows
// both what came back and why.
QString outcome(const CredentialResult& result) {
  if (result.status == Status::ok && !result.value.isEmpty()) {
    return QStringLiteral("ok:") + result.value;
  }
  return statusName(result.status);
}

QString readOutcome(const QString& key) {
  return outcome(QCoro::waitFor(CredentialStore::read(key)));
}
QString writeOutcome(const QString& key, const QString& value) {
  return outcome(QCoro::waitFor(CredentialStore::write(key, value)));
}
QString removeOutcome(const QString& key) {
  return outcome(QCoro::waitFor(CredentialStore::remove(key)));
}

// What the Secret Service itself holds for the client's item, read with libsecret's own
// tool: proves the secret went to the store, under the client's service name.
std::optional<QString> secretServiceLookup(const QString& key) {
  QProcess lookup;
  lookup.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("orvan"),
                QStringLiteral("user"), key});
  if (!lookup.waitForFinished(60'000) || lookup.exitStatus() != QProcess::NormalExit ||
      lookup.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(lookup.readAllStandardOutput());
}

// The child side of unavailableStore: one operation, its outcome on standard output.
int runProbe(const QStringList& arguments) {
  const QString operation = arguments.value(0);
  const QString key = arguments.value(1);
  CredentialResult result;
  if (operation == u"read") {
    result = QCoro::waitFor(CredentialStore::read(key));
  } else if (operation == u"write") {
    result = QCoro::waitFor(CredentialStore::write(key, arguments.value(2)));
  } else if (operation == u"remove") {
    result = QCoro::waitFor(CredentialStore::remove(key));
  } else {
    return 2;
  }
  std::printf("%s\n%s\n", qPrintable(statusName(result.status)),
              result.errorMessage.toUtf8().constData());
  return 0;
}

}  // namespace

class CredentialStoreTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty()) {
      QFAIL("secret-tool (libsecret-tools) is missing; scripts/install-deps installs it");
    }
  }

  void roundTrip_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("token") << QStringLiteral("token") << QStringLiteral("tk_3f9a.c0ffee")
                           << QStringLiteral("tk_renewed");
    QTest::newRow("non-ASCII password")
        << QStringLiteral("password") << QStringLiteral("pässwörd-密码-🔑")
        << QStringLiteral("пароль \"quoted\" \\ back");
    QTest::newRow("long, with line breaks")
        << QStringLiteral("token") << QString(4096, u'x') + QStringLiteral("\nend\n")
        << QStringLiteral("line one\r\nline two");
  }

  // Write, overwrite, remove: each step visible to the next read and to the Secret
  // Service itself.
  void roundTrip() {
    QFETCH(QString, key);
    QFETCH(QString, first);
    QFETCH(QString, second);

    QCOMPARE(writeOutcome(key, first), QStringLiteral("ok"));
    QCOMPARE(readOutcome(key), QStringLiteral("ok:") + first);
    QCOMPARE(secretServiceLookup(key), std::optional<QString>(first));

    QCOMPARE(writeOutcome(key, second), QStringLiteral("ok"));
    QCOMPARE(readOutcome(key), QStringLiteral("ok:") + second);
    QCOMPARE(secretServiceLookup(key), std::optional<QString>(second));

    QCOMPARE(removeOutcome(key), QStringLiteral("ok"));
    QCOMPARE(readOutcome(key), QStringLiteral("notFound"));
    QCOMPARE(secretServiceLookup(key), std::nullopt);
  }

  // The token and the password are separate items: removing one keeps the other.
  void keysAreSeparate() {
    QCOMPARE(writeOutcome(QStringLiteral("token"), QStringLiteral("the token")),
             QStringLiteral("ok"));
    QCOMPARE(writeOutcome(QStringLiteral("password"), QStringLiteral("the password")),
             QStringLiteral("ok"));
    QCOMPARE(removeOutcome(QStringLiteral("token")), QStringLiteral("ok"));
    QCOMPARE(readOutcome(QStringLiteral("token")), QStringLiteral("notFound"));
    QCOMPARE(readOutcome(QStringLiteral("password")), QStringLiteral("ok:the password"));
    QCOMPARE(removeOutcome(QStringLiteral("password")), QStringLiteral("ok"));
  }

  // Removing what is not there is no failure. The Secret Service does not say whether
  // anything was removed, so there it reads "ok"; the macOS keychain says "notFound".
  void missingItem() {
    QCOMPARE(readOutcome(QStringLiteral("never-written")), QStringLiteral("notFound"));
    const QString removed = removeOutcome(QStringLiteral("never-written"));
    QVERIFY2(removed == u"ok" || removed == u"notFound", qPrintable(removed));
  }

  void unavailableStore_data() {
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("kdeVersion");
    QTest::addColumn<QStringList>("operation");
    const QList<QStringList> operations{
        {QStringLiteral("read"), QStringLiteral("token")},
        {QStringLiteral("write"), QStringLiteral("token"), QStringLiteral("canary-5e1f0c2a")},
        {QStringLiteral("remove"), QStringLiteral("token")},
    };
    // Outside KDE QtKeychain asks the Secret Service; in an old KDE session it asks
    // KWallet, and that is where it would fall back to a plain file if it were allowed.
    for (const QStringList& operation : operations) {
      QTest::addRow("Secret Service, %s", qPrintable(operation.first()))
          << QString() << QString() << operation;
      QTest::addRow("KWallet, %s", qPrintable(operation.first()))
          << QStringLiteral("KDE") << QStringLiteral("4") << operation;
    }
  }

  // A session bus without a Secret Service (and without any service it could start):
  // every operation reports the store unavailable with the store's reason, the process
  // survives, and no secret lands in a file instead.
  void unavailableStore() {
    QFETCH(QString, desktop);
    QFETCH(QString, kdeVersion);
    QFETCH(QStringList, operation);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString busConfig = scratch.filePath(QStringLiteral("bus.conf"));
    QVERIFY(writeBusWithoutServices(busConfig));
    const QString home = scratch.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    for (const auto& [name, value] :
         {std::pair{QStringLiteral("XDG_CURRENT_DESKTOP"), desktop},
          std::pair{QStringLiteral("KDE_SESSION_VERSION"), kdeVersion}}) {
      if (value.isEmpty()) {
        environment.remove(name);
      } else {
        environment.insert(name, value);
      }
    }

    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(
        QStringLiteral("dbus-run-session"),
        QStringList{QStringLiteral("--config-file=") + busConfig, QStringLiteral("--"),
                    QCoreApplication::applicationFilePath(), QString::fromLatin1(probeFlag)} +
            operation);
    QVERIFY2(child.waitForFinished(120'000), "the probe did not finish");
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(errors));

    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
    QCOMPARE(lines.value(0), QStringLiteral("unavailable"));
    QVERIFY2(!lines.value(1).trimmed().isEmpty(), "no reason given");

    QStringList files;
    for (QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
      files.append(it.next());
    }
    QVERIFY2(files.isEmpty(), qPrintable(files.join(u' ')));
  }
};

int main(int argc, char** argv) {
  if (argc >= 2 && qstrcmp(argv[1], probeFlag) == 0) {
    QCoreApplication app(argc, argv);
    return runProbe(QCoreApplication::arguments().mid(2));
  }
  QCoreApplication app(argc, argv);
  CredentialStoreTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "credential_store_test.moc"
