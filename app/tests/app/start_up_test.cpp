// The start-up sequence against the real engine: every step in order, and a start that
// stops at the step that fails (a damaged template) without going on.
#include "app/app_main.h"
#include "app/window_manager.h"
#include "engine/config.h"
#include "engine/constants.h"
#include "engine/engine_center.h"
#include "platform/proxy_record.h"
#include "state/global.h"
#include "support/await_task.h"
#include "support/peer_process.h"
#include "support/toast_reading.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

// Passing this argument to the test binary makes main run the damaged-template child instead of
// the test suite.
constexpr const char* damagedTemplateRun = "--start-with-a-damaged-template";
// This argument selects the refused put-back child run in main.
constexpr const char* refusedPutBackRun = "--start-with-a-refused-put-back";

// Builds no widgets. It only records itself in Global as current page 0, which is all appMain
// receives as its first page.
class FirstPage : public Page {
 public:
  void build() override {
    Global::currentState = this;
    Global::currentPage = 0;
  }
};

// A fake host that records each channel method name in call order and counts tray set-ups, with a
// real window and WindowManager.
struct RecordingHost {
  QWidget window;
  WindowManager manager{&window};
  MethodChannel channel{QStringLiteral("platform_channel")};
  QStringList calls;
  int trays = 0;

  RecordingHost() {
    channel.setMethodCallHandler(
        [this](const QString& method, const QVariant&, const MethodChannel::Reply& reply) {
          calls.append(method);
          // getClientHeight is answered with 1000 and every other method with true, so no host
          // call fails.
          reply(method == u"getClientHeight" ? MethodChannel::Result::success(1000)
                                             : MethodChannel::Result::success(true));
        });
  }

  AppHost host() {
    AppHost appHost;
    appHost.windowManager = &manager;
    appHost.channel = &channel;
    appHost.firstPage = [] { return std::make_unique<FirstPage>(); };
    // Both lambdas capture this, so the RecordingHost must outlive the whole start.
    appHost.initTray = [this] { ++trays; };
    return appHost;
  }
};

// The child side: a template in the engine's home that does not decrypt.
int startWithDamagedTemplate() {
  RecordingHost recording;
  const QString home = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir().mkpath(home);
  // Writes plain bytes where an encrypted rule.dat is expected. The parent points XDG_DATA_HOME at
  // a temporary directory, so this lands there.
  QFile damaged(home + QStringLiteral("/rule.dat"));
  damaged.open(QIODevice::WriteOnly);
  damaged.write("this is not an encrypted template");
  damaged.close();
  try {
    awaitTask(appMain(recording.host()));
    std::printf("started\n");
  } catch (const AppError& error) {
    // The parent matches these exact formats ("stopped: ", "calls: getClientHeight\n"), so the two
    // sides must change together.
    std::printf("stopped: %s\ncalls: %s\n", qPrintable(error.text()),
                qPrintable(recording.calls.join(u',')));
  }
  // Printed whether or not the start threw; the parent expects 0.
  std::printf("root-made: %d\n", Global::navigator ? 1 : 0);
  return 0;
}

// The child side: a record left by a client that died with its guard, and KDE's tools
// refusing every change.
int startWithARefusedPutBack() {
  RecordingHost recording;
  const QString recordPath = defaultProxyRecordPath();
  // Leaves a record naming the KDE setter with a saved ProxyType of 2, which the start then tries
  // to put back through the refusing kwriteconfig5.
  writeProxyRecord(
      recordPath,
      ProxyRecord{newProxyRecordId(), QStringLiteral("kde"),
                  QJsonObject{{QStringLiteral("ProxyType"), QStringLiteral("2")}}, false});
  try {
    const std::unique_ptr<MyApp> root = awaitTask(appMain(recording.host()));
    std::printf("started: %d\ncalls: %s\n", root ? 1 : 0, qPrintable(recording.calls.join(u',')));
  } catch (const AppError& error) {
    std::printf("stopped: %s\n", qPrintable(error.text()));
  }
  // Reads the toast from the window after the start, so the parent can compare it to the language
  // it set.
  std::printf("toast: %s\n", qPrintable(takeToastText(recording.window)));
  // The parent expects 1, since a put-back that failed must keep its record.
  std::printf("record kept: %d\n", QFile::exists(recordPath) ? 1 : 0);
  return 0;
}

}  // namespace

class StartUpTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void everyStepRunsInOrder() {
    // Selects the GNOME setter, whose mode is read back below with gsettings.
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");
    RecordingHost recording;
    std::unique_ptr<MyApp> root = awaitTask(appMain(recording.host()));
    QVERIFY(root);

    // Window: fitted, shown, closing it only hides it.
    QCOMPARE(recording.window.size(), QSize(420, 800));
    QVERIFY(recording.window.isVisible());
    QVERIFY(recording.manager.isPreventClose());
    QCOMPARE(recording.trays, 1);

    // Engine: home directory, first-run configuration, controller, service, country data.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCOMPARE(Constants::homeDir.value(), home);
    QVERIFY(Config::configFileExist());
    QFile shipped(QStringLiteral(ORVAN_BIN_DIR "/assets/config.dat"));
    QFile copied(Config::configPath());
    QVERIFY(shipped.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), shipped.readAll());
    const int port = Constants::rustAddr.value().section(u':', 1).toInt();
    // The port is drawn from 10000 to 19998 inclusive; the value is printed when it falls outside
    // that range.
    QVERIFY2(port >= 10000 && port <= 19998, qPrintable(Constants::rustAddr.value()));
    QVERIFY(QFile::exists(home + QStringLiteral("/Country.mmdb")));
    QCOMPARE(awaitTask(EngineCenter::request().hello()).status, 200);
    // The controller answers this client alone, and the secret left no file behind.
    Request stranger{QUrl(QStringLiteral("http://") + Constants::rustAddr.value())};
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(stranger.hello()));
    QVERIFY(QDir(home).entryList({QStringLiteral("start-*")}, QDir::Files).isEmpty());
    QVERIFY(!Global::ruleData.isEmpty() && !Global::globalData.isEmpty());

    // The interface is up, the system proxy clean, and the host told last.
    QVERIFY(Global::navigator);
    // Exact order: the height is asked for first, and finishInit comes last, after the rest of the
    // start.
    QCOMPARE(recording.calls,
             (QStringList{QStringLiteral("getClientHeight"), QStringLiteral("finishInit")}));
    QByteArray mode;
    runCommand(
        QStringLiteral("gsettings"),
        {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")},
        {}, &mode);
    QCOMPARE(mode.trimmed(), QByteArray("'none'"));

    // Closing the window hides it; the process goes on.
    recording.window.close();
    QVERIFY(!recording.window.isVisible());
  }

  void aDamagedTemplateStopsTheStartAtThatStep() {
    // Runs in a child process so that the damaged file and the half-finished start never touch
    // this process's engine or globals.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QTemporaryDir home;
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(damagedTemplateRun)});
    // Allows up to 60 seconds; an unfinished child fails the test rather than hanging it.
    QVERIFY(child.waitForFinished(60000));
    const QString report = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(report.contains(QStringLiteral("stopped: ")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("rule.dat")), qPrintable(report));
    // The window was asked for, the host was never told the start finished, no root.
    QVERIFY2(report.contains(QStringLiteral("calls: getClientHeight\n")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("root-made: 0")), qPrintable(report));
  }

  // Settings that cannot be put back never lock the user out: the start goes on, says so in
  // the user's language, and keeps the record for the next try.
  void aPutBackThatFailsDoesNotStopTheStart_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("toast");
    QTest::newRow("en") << QStringLiteral("en_US.UTF-8")
                        << QStringLiteral("Your proxy settings from before could not be put back");
    QTest::newRow("zh") << QStringLiteral("zh_CN.UTF-8")
                        << QStringLiteral("之前的代理设置未能恢复");
  }

  // The fake kwriteconfig5 always exits 1 with a message, while kreadconfig5 is linked to the real
  // one, so reads work and every write fails.
  void aPutBackThatFailsDoesNotStopTheStart() {
    QFETCH(QString, language);
    QFETCH(QString, toast);
    QTemporaryDir scratch;
    QFile refusing(scratch.filePath(QStringLiteral("kwriteconfig5")));
    QVERIFY(refusing.open(QIODevice::WriteOnly));
    refusing.write("#!/bin/sh\necho 'kwriteconfig5: refused' >&2\nexit 1\n");
    refusing.close();
    QVERIFY(refusing.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::link(QStringLiteral("/usr/bin/kreadconfig5"),
                        scratch.filePath(QStringLiteral("kreadconfig5"))));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("ORVAN_SYSTEM_PROXY"), QStringLiteral("kde"));
    // The scratch directory comes first in PATH, so the fake tool shadows the real one.
    environment.insert(QStringLiteral("PATH"),
                       scratch.path() + u':' + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("LANG"), language);
    environment.insert(QStringLiteral("LC_ALL"), language);
    // LANGUAGE takes only the first two letters, so it is "en" or "zh" next to the full locale in
    // LANG and LC_ALL.
    environment.insert(QStringLiteral("LANGUAGE"), language.left(2));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(refusedPutBackRun)});
    QVERIFY(child.waitForFinished(60000));
    const QString report = QString::fromUtf8(child.readAllStandardOutput());
    // The start still reached finishInit and produced a root even though the put-back failed.
    QVERIFY2(report.contains(QStringLiteral("started: 1\ncalls: getClientHeight,finishInit\n")),
             qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("toast: ") + toast), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("kwriteconfig5: refused")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("record kept: 1")), qPrintable(report));
  }

  void theControllerPortIsDrawnFromItsRange() {
    // 2000 draws make an out-of-range port very likely to show up at least once.
    for (int i = 0; i < 2000; ++i) {
      const int port = randomControllerAddress().section(u':', 1).toInt();
      QVERIFY(port >= 10000 && port <= 19998);
    }
  }
};

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // These names fix the AppDataLocation the engine home and the children resolve, so parent and
  // child agree on the path.
  application.setApplicationName(QStringLiteral("orvan"));
  application.setOrganizationName(QStringLiteral("Orvan"));
  // Exactly one matching argument turns this run into a child, which prints its report and returns
  // without running any test.
  if (argc == 2 && std::strcmp(argv[1], damagedTemplateRun) == 0) {
    return startWithDamagedTemplate();
  }
  if (argc == 2 && std::strcmp(argv[1], refusedPutBackRun) == 0) {
    return startWithARefusedPutBack();
  }
  StartUpTest test;
  // Any other arguments go to QTest unchanged, so test selection and options still work.
  return QTest::qExec(&test, argc, argv);
}

#include "start_up_test.moc"
