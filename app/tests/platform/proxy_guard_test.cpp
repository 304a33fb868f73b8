// The real guard and the clients around it, with KDE's kioslaverc written by kwriteconfig5
// that a wrapper on PATH slows to a busy desktop's pace, so that a restore takes seconds:
// a client that goes away never stops its guard halfway.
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

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    QVERIFY(QDir(scratch_.path()).mkpath(QStringLiteral("slow-tools")));
    // 0.3 s a run: a restore of every key takes about three seconds.
    for (const QString& tool : {QStringLiteral("kwriteconfig5"), QStringLiteral("kreadconfig5")}) {
      QFile wrapper(scratch_.filePath(QStringLiteral("slow-tools/") + tool));
      QVERIFY(wrapper.open(QIODevice::WriteOnly));
      wrapper.write(
          QStringLiteral("#!/bin/sh\nsleep 0.3\nexec /usr/bin/%1 \"$@\"\n").arg(tool).toUtf8());
      wrapper.close();
      QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    qputenv("PATH", QFile::encodeName(scratch_.filePath(QStringLiteral("slow-tools"))) + ':' +
                        qgetenv("PATH"));
    setter_ = createKdeSystemProxy();
  }

  void cleanup() { QFile::remove(recordPath()); }

  // A client that goes while connected (its keeper destroyed, as when the process ends)
  // leaves its guard to put everything back, however long that takes.
  void aClientThatGoesNeverStopsItsGuard() {
    giveUserTheirOwnProxy();
    const QString own = kdeSettings();
    auto client = newClient();
    QCOMPARE(finish(client->pointAtEngine()), QString());
    QVERIFY(pointsAtEngine(kdeSettings()));
    QVERIFY(client->guardRunning());

    client.reset();
    QVERIFY2(settingsComeBack(own, 30'000), qPrintable(QStringLiteral("found:\n") + kdeSettings()));
  }
};

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ProxyGuardTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "proxy_guard_test.moc"
