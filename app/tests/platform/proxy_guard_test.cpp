// The real guard and the clients around it, with KDE's kioslaverc written by kwriteconfig5
// that a wrapper on PATH slows to a busy desktop's pace, so that a restore takes seconds:
// a client that goes away never stops its guard halfway, and a guard still restoring after
// a crash and a new client never work on the settings at once.
#include "platform/proxy_record.h"
#include "platform/system_proxy.h"
#include "platform/system_proxy_keeper.h"
#include "platform/system_proxy_setters.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <exception>
#include <memory>

namespace {

const QString engineHost = QStringLiteral("127.0.0.1");
constexpr quint16 enginePort = 7890;
const QString guardProgram = QStringLiteral(ORVAN_BIN_DIR "/orvan-proxy-guard");

// Runs the event loop until `task` ends; what it raised, if anything.
QString finish(QCoro::Task<>&& task) {
  QEventLoop loop;
  bool done = false;
  QString error;
  [[maybe_unused]] auto waiting = [&]() -> QCoro::Task<> {
    try {
      co_await task;
    } catch (const std::exception& raised) {
      error = QString::fromUtf8(raised.what());
    }
    done = true;
    loop.quit();
  }();
  if (!done) {
    loop.exec();
  }
  return error;
}

void kdeWrite(const QString& key, const QString& value) {
  QProcess process;
  process.start(QStringLiteral("/usr/bin/kwriteconfig5"),
                {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                 QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key, value});
  QVERIFY(process.waitForFinished() && process.exitCode() == 0);
}

QString kioslaverc() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/kioslaverc");
}

QString kdeSettings() {
  QFile file(kioslaverc());
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  lines.sort();
  return lines.join(u'\n');
}

bool pointsAtEngine(const QString& settings) {
  return settings.contains(QStringLiteral("ProxyType=1")) &&
         settings.contains(QStringLiteral("Proxy=http://127.0.0.1 7890"));
}

// The user's own: a manual proxy with a bypass list, and a PAC address kept for later.
void giveUserTheirOwnProxy() {
  QFile::remove(kioslaverc());
  kdeWrite(QStringLiteral("httpProxy"), QStringLiteral("http://proxy.corp.example 3128"));
  kdeWrite(QStringLiteral("httpsProxy"), QStringLiteral("http://proxy.corp.example 3129"));
  kdeWrite(QStringLiteral("NoProxyFor"), QStringLiteral("localhost,.corp.example"));
  kdeWrite(QStringLiteral("Proxy Config Script"), QStringLiteral("http://wpad.corp.example/p.pac"));
  kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("1"));
}

}  // namespace

class ProxyGuardTest : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;
  std::unique_ptr<SystemProxy> setter_;
  QByteArray path_;

  [[nodiscard]] QString recordPath() const {
    return scratch_.filePath(QStringLiteral("data/system-proxy-record.json"));
  }

  std::unique_ptr<SystemProxyKeeper> newClient() {
    return std::make_unique<SystemProxyKeeper>(*setter_, engineHost, enginePort, recordPath(),
                                               guardProgram);
  }

  // Waits, the event loop running, until the settings are `expected` and no record is
  // left.
  bool settingsComeBack(const QString& expected, int limitMs) {
    const QDeadlineTimer deadline(limitMs);
    while (kdeSettings() != expected || QFile::exists(recordPath())) {
      if (deadline.hasExpired()) {
        return false;
      }
      QTest::qWait(50);
    }
    return true;
  }

  // KDE's tools take `delay` seconds a run from here on, for the client and for any guard
  // it starts.
  void toolsTake(const char* delay) {
    qputenv("PATH",
            QFile::encodeName(scratch_.filePath(QStringLiteral("tools-") + QLatin1String(delay))) +
                ':' + path_);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    path_ = qgetenv("PATH");
    for (const char* delay : {"0.1", "0.3", "0.6"}) {
      const QString folder = QStringLiteral("tools-") + QLatin1String(delay);
      QVERIFY(QDir(scratch_.path()).mkpath(folder));
      for (const QString& tool :
           {QStringLiteral("kwriteconfig5"), QStringLiteral("kreadconfig5")}) {
        QFile wrapper(scratch_.filePath(folder + u'/' + tool));
        QVERIFY(wrapper.open(QIODevice::WriteOnly));
        wrapper.write(QStringLiteral("#!/bin/sh\nsleep %1\nexec /usr/bin/%2 \"$@\"\n")
                          .arg(QLatin1String(delay), tool)
                          .toUtf8());
        wrapper.close();
        QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
      }
    }
    setter_ = createKdeSystemProxy();
  }

  void cleanup() {
    QFile::remove(recordPath());
    qputenv("PATH", path_);
  }

  // A client that goes while connected (its keeper destroyed, as when the process ends)
  // leaves its guard to put everything back, however long that takes.
  void aClientThatGoesNeverStopsItsGuard() {
    toolsTake("0.3");  // a restore of every key takes about three seconds
    giveUserTheirOwnProxy();
    const QString own = kdeSettings();
    auto client = newClient();
    QCOMPARE(finish(client->pointAtEngine()), QString());
    QVERIFY(pointsAtEngine(kdeSettings()));
    QVERIFY(client->guardRunning());

    client.reset();
    QVERIFY2(settingsComeBack(own, 30'000), qPrintable(QStringLiteral("found:\n") + kdeSettings()));
  }

  // A client died and its guard is still restoring (on a machine that was busy then) when
  // the user starts a new one, which puts back at start, connects and disconnects. The
  // guard never takes the new client's record for its own, and the new snapshot never
  // catches a half-done restore: at every moment settings that point at the engine have a
  // record, and at the end the user's own settings are there.
  void aGuardStillRestoringAndANewClient_data() {
    QTest::addColumn<int>("newClientAfterMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("while the guard restores") << 1500;
  }

  void aGuardStillRestoringAndANewClient() {
    QFETCH(int, newClientAfterMs);
    giveUserTheirOwnProxy();
    const QString own = kdeSettings();
    toolsTake("0.6");  // for the guard started now too: its restore takes six seconds
    auto crashed = newClient();
    QCOMPARE(finish(crashed->pointAtEngine()), QString());
    toolsTake("0.1");
    crashed.reset();  // the guard's input ends without a goodbye: it restores
    QTest::qWait(newClientAfterMs);

    QStringList faults;
    QTimer watching;
    connect(&watching, &QTimer::timeout, this, [this, &faults] {
      if (pointsAtEngine(kdeSettings()) && !QFile::exists(recordPath())) {
        faults.append(QStringLiteral("the settings point at the engine without a record"));
      }
    });
    watching.start(10);
    auto client = newClient();
    QCOMPARE(finish(client->putBack()), QString());
    QCOMPARE(finish(client->pointAtEngine()), QString());
    // Connected until the crashed client's guard is surely done.
    QTest::qWait(8'000);
    QVERIFY(pointsAtEngine(kdeSettings()));
    QVERIFY(QFile::exists(recordPath()));
    QCOMPARE(finish(client->putBack()), QString());
    watching.stop();
    faults.removeDuplicates();
    QCOMPARE(faults.join(u'\n'), QString());
    QCOMPARE(kdeSettings(), own);
    QVERIFY(!QFile::exists(recordPath()));
  }
};

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ProxyGuardTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "proxy_guard_test.moc"
