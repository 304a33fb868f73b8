// The user's own proxy settings around a connection, against the real settings stores of
// the test session (GNOME's GSettings in a keyfile, KDE's kioslaverc) and the real guard
// program. The client is played by a child process of this test, so that it can be
// killed the way a crash or the OOM killer ends a client: without a chance to clean up.
#include "app/app_error.h"
#include "platform/proxy_record.h"
#include "platform/system_proxy.h"
#include "platform/system_proxy_keeper.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <array>
#include <csignal>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr const char* probeFlag = "--keeper-probe";
const QString engineHost = QStringLiteral("127.0.0.1");
constexpr quint16 enginePort = 7890;

// ---- the child side: the client's part ----

QCoro::Task<QString> act(SystemProxyKeeper& keeper, QString action) {
  try {
    if (action == u"connect" || action == u"connect-disconnect") {
      // A client without records may have been here before: its leftovers are cleared.
      co_await keeper.pointAtEngine(SystemProxyKeeper::Leftover::ours);
      if (action == u"connect") {
        std::printf("pointed\n");
        std::fflush(stdout);
        for (;;) {  // connected until killed
          QThread::sleep(1);
        }
      }
      co_await keeper.putBack(SystemProxyKeeper::Leftover::ours);
    } else if (action == u"start") {
      co_await keeper.putBack(SystemProxyKeeper::Leftover::ours);
    }
  } catch (const AppError& error) {
    co_return QStringLiteral("error: ") + error.text();
  }
  co_return QStringLiteral("ok");
}

int runProbe(const QString& action, const QString& recordPath) {
  const auto setter = createSystemProxy();
  SystemProxyKeeper keeper(*setter, engineHost, enginePort, recordPath,
                           QStringLiteral(ORVAN_BIN_DIR "/orvan-proxy-guard"));
  std::printf("%s\n", QCoro::waitFor(act(keeper, action)).toUtf8().constData());
  return 0;
}

// ---- the parent side ----

QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
    QTest::qFail(qPrintable(program + u' ' + arguments.join(u' ') + QStringLiteral(": ") +
                            QString::fromUtf8(process.readAllStandardError())),
                 __FILE__, __LINE__);
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void gsettingsSet(const QString& schema, const QString& key, const QString& value) {
  run(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
}

QString gsettingsGet(const QString& schema, const QString& key) {
  return run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
}

void kdeWrite(const QString& key, const QString& value) {
  run(QStringLiteral("kwriteconfig5"),
      {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
       QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key, value});
}

QString kdeRead(const QString& key) {
  return run(QStringLiteral("kreadconfig5"),
             {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
              QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key});
}

QString configFile(const QString& relative) {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + relative;
}

// The settings exactly as stored: every group's lines of the store's file. Within a group
// the order of the lines is the store's business, so they are compared as a set; what a
// key holds, and whether it is there at all, is compared to the byte.
std::map<QString, QStringList> storedSettings(const QString& path) {
  std::map<QString, QStringList> groups;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return groups;
  }
  QString group;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw);
    if (line.startsWith(u'[')) {
      group = line;
      groups[group];
    } else if (!line.isEmpty()) {
      groups[group].append(line);
    }
  }
  for (auto& [name, lines] : groups) {
    lines.sort();
  }
  std::erase_if(groups, [](const auto& entry) { return entry.second.isEmpty(); });
  return groups;
}

QString describe(const std::map<QString, QStringList>& groups) {
  QString text;
  for (const auto& [group, lines] : groups) {
    text += group + u'\n' + lines.join(u'\n') + u'\n';
  }
  return text;
}

// What a user had before ever starting the client.
enum class Own { manualWithBypass, pac, nothing, ourLeftover };

struct Desktop {
  QString setter;      // ORVAN_SYSTEM_PROXY for the client
  QString storedFile;  // the store's file under the config folder
};

// (child schema or "", key, value in gsettings' syntax)
using GnomeValues = std::vector<std::array<const char*, 3>>;

GnomeValues usersOwnGnomeProxy(Own own) {
  switch (own) {
    case Own::manualWithBypass:
      return {{".http", "host", "proxy.corp.example"},
              {".http", "port", "3128"},
              {".https", "host", "proxy.corp.example"},
              {".https", "port", "3129"},
              {".http", "use-authentication", "true"},
              {".http", "authentication-user", "陈 user"},
              // Set to what is also its default: restoring must keep it set, not reset it.
              {".socks", "port", "0"},
              {"", "ignore-hosts", "['localhost', '*.corp.example', '10.0.0.0/8']"},
              {"", "mode", "'manual'"}};
    case Own::pac:
      return {{"", "autoconfig-url", "http://wpad.corp.example/proxy.pac"}, {"", "mode", "'auto'"}};
    case Own::nothing:
      return {};
    case Own::ourLeftover:
      return {{".http", "host", "127.0.0.1"}, {".http", "port", "7890"}, {"", "mode", "'manual'"}};
  }
  return {};
}

void giveUserTheirOwnProxy(const QString& setter, Own own) {
  const QString proxy = QStringLiteral("org.gnome.system.proxy");
  if (setter == u"gnome") {
    run(QStringLiteral("gsettings"), {QStringLiteral("reset-recursively"), proxy});
    for (const auto& [child, key, value] : usersOwnGnomeProxy(own)) {
      gsettingsSet(proxy + QString::fromUtf8(child), QString::fromUtf8(key),
                   QString::fromUtf8(value));
    }
    return;
  }
  QFile::remove(configFile(QStringLiteral("kioslaverc")));
  switch (own) {
    case Own::manualWithBypass:
      kdeWrite(QStringLiteral("httpProxy"), QStringLiteral("http://proxy.corp.example 3128"));
      kdeWrite(QStringLiteral("httpsProxy"), QStringLiteral("http://proxy.corp.example 3129"));
      kdeWrite(QStringLiteral("NoProxyFor"), QStringLiteral("localhost,.corp.example,10.0.0.0/8"));
      kdeWrite(QStringLiteral("ReversedException"), QStringLiteral("false"));
      // Present but empty, which is not the same as absent.
      kdeWrite(QStringLiteral("socksProxy"), QString());
      kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("1"));
      break;
    case Own::pac:
      kdeWrite(QStringLiteral("Proxy Config Script"),
               QStringLiteral("http://wpad.corp.example/proxy.pac"));
      kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("2"));
      break;
    case Own::nothing:
      break;
    case Own::ourLeftover:
      kdeWrite(QStringLiteral("httpProxy"), QStringLiteral("http://127.0.0.1 7890"));
      kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("1"));
      break;
  }
}

bool pointsAtEngine(const QString& setter) {
  if (setter == u"gnome") {
    return gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")) ==
               u"'manual'" &&
           gsettingsGet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")) ==
               u"'127.0.0.1'" &&
           gsettingsGet(QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port")) ==
               u"7890";
  }
  return kdeRead(QStringLiteral("ProxyType")) == u"1" &&
         kdeRead(QStringLiteral("httpsProxy")) == u"http://127.0.0.1 7890";
}

bool proxyIsOff(const QString& setter) {
  if (setter == u"gnome") {
    return gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")) ==
           u"'none'";
  }
  const QString type = kdeRead(QStringLiteral("ProxyType"));
  return type.isEmpty() || type == u"0";
}

}  // namespace

class ProxyKeeperTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir scratch_;

  [[nodiscard]] QString recordPath() const {
    return scratch_.filePath(QStringLiteral("data/system-proxy-record.json"));
  }

  static QString storeFile(const QString& setter) {
    return configFile(setter == u"gnome" ? QStringLiteral("glib-2.0/settings/keyfile")
                                         : QStringLiteral("kioslaverc"));
  }

  void startClient(QProcess& client, const QString& setter, const QString& action) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVAN_SYSTEM_PROXY"), setter);
    client.setProcessEnvironment(environment);
    client.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(probeFlag), action, recordPath()});
    QVERIFY(client.waitForStarted());
  }

  // Runs the client's part to its end and returns what it printed last.
  QString runClient(const QString& setter, const QString& action) {
    QProcess client;
    startClient(client, setter, action);
    if (!client.waitForFinished(60'000)) {
      client.kill();
      return QStringLiteral("no end");
    }
    return QString::fromUtf8(client.readAllStandardOutput()).trimmed().split(u'\n').last();
  }

  // Polls until the stored settings are `expected` again and the record is gone, at most
  // `limitMs`.
  bool settingsComeBack(const QString& setter, const std::map<QString, QStringList>& expected,
                        int limitMs) {
    const QDeadlineTimer deadline(limitMs);
    while (storedSettings(storeFile(setter)) != expected || QFile::exists(recordPath())) {
      if (deadline.hasExpired()) {
        return false;
      }
      QThread::msleep(50);
    }
    return true;
  }

 private Q_SLOTS:
  void initTestCase() { QVERIFY(scratch_.isValid()); }

  void cleanup() { QFile::remove(recordPath()); }

  void survivesTheClient_data() {
    QTest::addColumn<QString>("setter");
    QTest::addColumn<int>("own");
    QTest::addColumn<bool>("killed");  // else the client disconnects by itself
    for (const QString& setter : {QStringLiteral("gnome"), QStringLiteral("kde")}) {
      for (const auto& [name, own] :
           {std::pair{"manual proxy with bypass list", Own::manualWithBypass},
            std::pair{"PAC URL", Own::pac}, std::pair{"no proxy", Own::nothing}}) {
        for (const bool killed : {true, false}) {
          QTest::addRow("%s, %s, %s", qPrintable(setter), name,
                        killed ? "client killed" : "client disconnects")
              << setter << static_cast<int>(own) << killed;
        }
      }
    }
  }

  // Connect: the system points at the engine, the record is private to the user. Kill
  // the client: the guard brings the user's own settings back within two seconds, to the
  // byte. Start again: nothing of the user's changes.
  void survivesTheClient() {
    QFETCH(QString, setter);
    QFETCH(int, own);
    QFETCH(bool, killed);
    giveUserTheirOwnProxy(setter, static_cast<Own>(own));
    const auto before = storedSettings(storeFile(setter));

    if (killed) {
      QProcess client;
      startClient(client, setter, QStringLiteral("connect"));
      QVERIFY2(client.waitForReadyRead(60'000) && client.readLine().trimmed() == "pointed",
               qPrintable(QString::fromUtf8(client.readAllStandardOutput())));
      QVERIFY(pointsAtEngine(setter));
      QCOMPARE(QFileInfo(recordPath()).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
               QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      ::kill(static_cast<pid_t>(client.processId()), SIGKILL);
      QVERIFY(client.waitForFinished());
      QVERIFY2(
          settingsComeBack(setter, before, 2'000),
          qPrintable(QStringLiteral("expected:\n") + describe(before) + QStringLiteral("found:\n") +
                     describe(storedSettings(storeFile(setter)))));
    } else {
      QCOMPARE(runClient(setter, QStringLiteral("connect-disconnect")), QStringLiteral("ok"));
      QCOMPARE(describe(storedSettings(storeFile(setter))), describe(before));
    }
    QVERIFY(!QFile::exists(recordPath()));

    QCOMPARE(runClient(setter, QStringLiteral("start")), QStringLiteral("ok"));
    QCOMPARE(describe(storedSettings(storeFile(setter))), describe(before));
  }

  void leftovers_data() {
    QTest::addColumn<QString>("setter");
    for (const QString& setter : {QStringLiteral("gnome"), QStringLiteral("kde")}) {
      QTest::newRow(qPrintable(setter)) << setter;
    }
  }

  // A proxy that points at the engine is never taken for the user's: found at start it is
  // switched off, and found when connecting it is not what a disconnect brings back.
  void leftovers() {
    QFETCH(QString, setter);
    giveUserTheirOwnProxy(setter, Own::ourLeftover);
    QCOMPARE(runClient(setter, QStringLiteral("start")), QStringLiteral("ok"));
    QVERIFY(proxyIsOff(setter));

    giveUserTheirOwnProxy(setter, Own::ourLeftover);
    QCOMPARE(runClient(setter, QStringLiteral("connect-disconnect")), QStringLiteral("ok"));
    QVERIFY(proxyIsOff(setter));
  }

  void aRecordIsPutBackByTheSetterThatWroteIt_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("restored");
    QTest::newRow("KDE's, with GNOME's setter in use") << QStringLiteral("kde") << true;
    QTest::newRow("macOS's, which this system does not have") << QStringLiteral("macos") << false;
  }

  // The user changed desktops between two runs: the record is put back by the setter that
  // wrote it, never by the one in use; a record no setter here can put back is reported
  // and kept for a system that can.
  void aRecordIsPutBackByTheSetterThatWroteIt() {
    QFETCH(QString, writer);
    QFETCH(bool, restored);
    giveUserTheirOwnProxy(QStringLiteral("gnome"), Own::pac);
    giveUserTheirOwnProxy(QStringLiteral("kde"), Own::nothing);
    const auto gnomeBefore = storedSettings(storeFile(QStringLiteral("gnome")));
    const QJsonObject snapshot{{QStringLiteral("ProxyType"), QStringLiteral("2")},
                               {QStringLiteral("Proxy Config Script"),
                                QStringLiteral("http://wpad.home.example/proxy.pac")}};
    writeProxyRecord(recordPath(), ProxyRecord{QString(), writer, snapshot, false});
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");
    const auto setter = createSystemProxy();
    SystemProxyKeeper keeper(*setter, engineHost, enginePort, recordPath(), QString());

    const QString outcome = QCoro::waitFor(act(keeper, QStringLiteral("start")));
    qunsetenv("ORVAN_SYSTEM_PROXY");
    QCOMPARE(describe(storedSettings(storeFile(QStringLiteral("gnome")))), describe(gnomeBefore));
    if (restored) {
      QCOMPARE(outcome, QStringLiteral("ok"));
      QCOMPARE(kdeRead(QStringLiteral("ProxyType")), QStringLiteral("2"));
      QVERIFY(!QFile::exists(recordPath()));
    } else {
      QVERIFY2(outcome.startsWith(QStringLiteral("error: ")) && outcome.contains(writer),
               qPrintable(outcome));
      QVERIFY(QFile::exists(recordPath()));
    }
  }

  // A client that died while the guard could not help (the whole session went down) left
  // its record: the next start restores from it.
  void recordLeftByADeadSession() {
    const QString setter = QStringLiteral("gnome");
    giveUserTheirOwnProxy(setter, Own::pac);
    const auto before = storedSettings(storeFile(setter));
    QProcess client;
    startClient(client, setter, QStringLiteral("connect"));
    QVERIFY(client.waitForReadyRead(60'000));
    QVERIFY(pointsAtEngine(setter));
    // The guard is stopped first, as a session's end would stop everything at once.
    run(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-f"),
                                  QStringLiteral("orvan-proxy-guard ") + recordPath()});
    ::kill(static_cast<pid_t>(client.processId()), SIGKILL);
    QVERIFY(client.waitForFinished());
    QVERIFY(pointsAtEngine(setter));
    QVERIFY(QFile::exists(recordPath()));

    QCOMPARE(runClient(setter, QStringLiteral("start")), QStringLiteral("ok"));
    QCOMPARE(describe(storedSettings(storeFile(setter))), describe(before));
    QVERIFY(!QFile::exists(recordPath()));
  }
};

int main(int argc, char** argv) {
  if (argc == 4 && qstrcmp(argv[1], probeFlag) == 0) {
    const QCoreApplication application(argc, argv);
    return runProbe(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  QCoreApplication application(argc, argv);
  ProxyKeeperTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "proxy_keeper_test.moc"
