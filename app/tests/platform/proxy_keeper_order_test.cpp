// Connects and disconnects that overlap: with setters that wait between their steps (KDE's
// tools, macOS's networksetup), two connects and a disconnect started in any order and at
// any distance leave the user's settings exactly as they were, and whenever the settings
// point at the engine there is a record to put them back from. First with a setter that
// waits a few milliseconds on a timer at every step, then with the real stores: KDE's
// kioslaverc through kwriteconfig5 slowed by a wrapper on PATH, and GNOME's GSettings.
#include "platform/proxy_record.h"
#include "platform/system_proxy.h"
#include "platform/system_proxy_keeper.h"
#include "platform/system_proxy_setters.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace {

using std::chrono::milliseconds;

const QString engineHost = QStringLiteral("127.0.0.1");
constexpr quint16 enginePort = 7890;

// Runs the event loop until every task has finished; what they raised, if anything.
QString awaitAll(std::vector<QCoro::Task<>>& tasks) {
  QString errors;
  for (QCoro::Task<>& task : tasks) {
    QEventLoop loop;
    bool done = false;
    [[maybe_unused]] auto waiting = [&]() -> QCoro::Task<> {
      try {
        co_await task;
      } catch (const std::exception& error) {
        errors += QString::fromUtf8(error.what()) + u'\n';
      }
      done = true;
      loop.quit();
    }();
    if (!done) {
      loop.exec();
    }
  }
  return errors;
}

// What watches the settings while the operations run: a settings store that points at the
// engine without a record, or a record that changes while it exists, is a fault.
struct Watch {
  QString recordPath;
  QStringList faults;
  QByteArray record;  // as last seen; empty when there was none

  void look(bool pointsAtEngine) {
    QFile file(recordPath);
    const QByteArray now = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (pointsAtEngine && now.isEmpty()) {
      faults.append(QStringLiteral("the settings point at the engine and there is no record"));
    }
    if (!record.isEmpty() && !now.isEmpty() && now != record) {
      faults.append(QStringLiteral("a record was replaced while it existed"));
    }
    record = now;
  }
};

// A proxy store in memory whose every read and write first waits a few milliseconds on a
// timer, the way a setter that runs a tool per key lets other work in between.
class SlowSetter final : public SystemProxy {
 public:
  using Values = std::map<QString, QString>;

  SlowSetter(Values values, Watch& watch) : values_(std::move(values)), watch_(watch) {}

  [[nodiscard]] const Values& values() const { return values_; }

  QCoro::Task<> setProxy(Kind kind, QString host, quint16 port) override {
    co_await write(kind == Kind::http ? QStringLiteral("http") : QStringLiteral("https"),
                   host + u':' + QString::number(port));
    co_await write(QStringLiteral("mode"), QStringLiteral("manual"));
  }

  QCoro::Task<> clean() override {
    co_await write(QStringLiteral("mode"), QStringLiteral("none"));
    for (const char* key : {"pac", "http", "https"}) {
      co_await write(QString::fromLatin1(key), QString());
    }
  }

  QCoro::Task<QJsonObject> snapshot() override {
    QJsonObject snapshot;
    for (const QString& key : keys) {
      const QString value = co_await read(key);
      snapshot.insert(key, value);
    }
    co_return snapshot;
  }

  QCoro::Task<> restore(QJsonObject snapshot) override {
    for (const QString& key : keys) {
      co_await write(key, snapshot.value(key).toString());
    }
  }

  QCoro::Task<bool> pointsAt(QString host, quint16 port) override {
    const QString address = host + u':' + QString::number(port);
    co_return co_await read(QStringLiteral("mode")) == u"manual" &&
        (co_await read(QStringLiteral("http")) == address ||
         co_await read(QStringLiteral("https")) == address);
  }

  [[nodiscard]] bool reachesSystem() const override { return true; }
  [[nodiscard]] QString name() const override { return QStringLiteral("slow"); }

 private:
  // The switch goes last, as with the real setters.
  inline static const QStringList keys{QStringLiteral("http"), QStringLiteral("https"),
                                       QStringLiteral("pac"), QStringLiteral("bypass"),
                                       QStringLiteral("mode")};

  QCoro::Task<QString> read(QString key) {
    co_await QCoro::sleepFor(milliseconds(2));
    watch_.look(pointsAtEngine());
    // A copy: QCoro's co_return moves out of an lvalue it is given.
    co_return QString(values_[key]);
  }

  QCoro::Task<> write(QString key, QString value) {
    co_await QCoro::sleepFor(milliseconds(2));
    values_[key] = value;
    watch_.look(pointsAtEngine());
  }

  bool pointsAtEngine() {
    const QString address = engineHost + u':' + QString::number(enginePort);
    return values_[QStringLiteral("mode")] == u"manual" &&
           (values_[QStringLiteral("http")] == address ||
            values_[QStringLiteral("https")] == address);
  }

  Values values_;
  Watch& watch_;
};

enum class Op { connect, disconnect };

QCoro::Task<> runAfter(milliseconds delay, SystemProxyKeeper& keeper, Op op) {
  co_await QCoro::sleepFor(delay);
  if (op == Op::connect) {
    co_await keeper.pointAtEngine();
  } else {
    co_await keeper.putBack();
  }
}

// Every order of two connects and a disconnect, as the operations' names.
const QStringList allOrders{QStringLiteral("connect, connect, disconnect"),
                            QStringLiteral("connect, disconnect, connect"),
                            QStringLiteral("disconnect, connect, connect")};

// Starts the operations of `order`, `gap` apart, and waits for them all; then puts back
// once more, as a quit at the end would. What they raised, if anything.
QString runInOrder(SystemProxyKeeper& keeper, const QString& order, milliseconds gap) {
  std::vector<QCoro::Task<>> running;
  milliseconds delay(0);
  for (const QString& name : order.split(QStringLiteral(", "))) {
    running.push_back(runAfter(delay, keeper, name == u"connect" ? Op::connect : Op::disconnect));
    delay += gap;
  }
  QString errors = awaitAll(running);
  running.clear();
  running.push_back(keeper.putBack());
  return errors + awaitAll(running);
}

// ---- the real stores

QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
    QTest::qFail(qPrintable(program + u' ' + arguments.join(u' ')), __FILE__, __LINE__);
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void kdeWrite(const QString& key, const QString& value) {
  run(QStringLiteral("/usr/bin/kwriteconfig5"),
      {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
       QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key, value});
}

QString kioslaverc() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/kioslaverc");
}

// kioslaverc's lines, sorted: what KDE's applications read, to the byte.
QStringList kdeLines() {
  QFile file(kioslaverc());
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  lines.sort();
  return lines;
}

bool kdePointsAtEngine(const QStringList& lines) {
  return lines.contains(QStringLiteral("ProxyType=1")) &&
         (lines.contains(QStringLiteral("httpProxy=http://127.0.0.1 7890")) ||
          lines.contains(QStringLiteral("httpsProxy=http://127.0.0.1 7890")));
}

QString gnomeSettings() {
  QString all;
  for (const char* schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                             "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
    all += run(QStringLiteral("gsettings"),
               {QStringLiteral("list-recursively"), QString::fromLatin1(schema)}) +
           u'\n';
  }
  return all;
}

// Tools that take this long for every run, the way they do on a busy desktop.
constexpr const char* slowToolDelay = "0.1";

}  // namespace

class ProxyKeeperOrderTest : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;
  QByteArray path_;

  [[nodiscard]] QString recordPath() const {
    return scratch_.filePath(QStringLiteral("data/system-proxy-record.json"));
  }

  void makeSlowTool(const QString& name) {
    QFile wrapper(scratch_.filePath(QStringLiteral("slow-tools/") + name));
    QVERIFY(wrapper.open(QIODevice::WriteOnly));
    wrapper.write(QStringLiteral("#!/bin/sh\nsleep %1\nexec /usr/bin/%2 \"$@\"\n")
                      .arg(QLatin1String(slowToolDelay), name)
                      .toUtf8());
    wrapper.close();
    QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    QVERIFY(QDir(scratch_.path()).mkpath(QStringLiteral("slow-tools")));
    makeSlowTool(QStringLiteral("kwriteconfig5"));
    makeSlowTool(QStringLiteral("kreadconfig5"));
    path_ = qgetenv("PATH");
  }

  void cleanup() {
    QFile::remove(recordPath());
    qputenv("PATH", path_);
  }

  void overlappingOperationsWithASlowSetter_data() {
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("gapMs");
    for (const QString& order : allOrders) {
      for (const int gap : {0, 1, 3, 5, 9, 15, 25}) {
        QTest::addRow("%s, %d ms apart", qPrintable(order), gap) << order << gap;
      }
    }
  }

  void overlappingOperationsWithASlowSetter() {
    QFETCH(QString, order);
    QFETCH(int, gapMs);
    const SlowSetter::Values own{
        {QStringLiteral("mode"), QStringLiteral("manual")},
        {QStringLiteral("http"), QStringLiteral("proxy.corp.example:3128")},
        {QStringLiteral("https"), QStringLiteral("proxy.corp.example:3128")},
        {QStringLiteral("pac"), QString()},
        {QStringLiteral("bypass"), QStringLiteral("localhost,.corp")}};
    Watch watch{recordPath(), {}, {}};
    SlowSetter setter(own, watch);
    SystemProxyKeeper keeper(setter, engineHost, enginePort, recordPath(), QString());

    QCOMPARE(runInOrder(keeper, order, milliseconds(gapMs)), QString());

    QCOMPARE(watch.faults.join(u'\n'), QString());
    const auto describe = [](const SlowSetter::Values& values) {
      QString text;
      for (const auto& [key, value] : values) {
        text += key + u'=' + value + u'\n';
      }
      return text;
    };
    QCOMPARE(describe(setter.values()), describe(own));
    QVERIFY(!QFile::exists(recordPath()));
  }

  void overlappingOperationsWithKdesSlowTools_data() {
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("gapMs");
    for (const QString& order : allOrders) {
      for (const int gap : {300, 900}) {
        QTest::addRow("%s, %d ms apart", qPrintable(order), gap) << order << gap;
      }
    }
  }

  // The user's PAC address in use, with a corporate proxy and its bypass list kept for
  // later; the operations start well inside each other's runs of the slow tools.
  void overlappingOperationsWithKdesSlowTools() {
    QFETCH(QString, order);
    QFETCH(int, gapMs);
    QFile::remove(kioslaverc());
    kdeWrite(QStringLiteral("httpProxy"), QStringLiteral("http://proxy.corp.example 3128"));
    kdeWrite(QStringLiteral("httpsProxy"), QStringLiteral("http://proxy.corp.example 3129"));
    kdeWrite(QStringLiteral("NoProxyFor"), QStringLiteral("localhost,.corp.example"));
    kdeWrite(QStringLiteral("Proxy Config Script"),
             QStringLiteral("http://wpad.corp.example/p.pac"));
    kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("2"));
    const QStringList own = kdeLines();

    qputenv("PATH",
            QFile::encodeName(scratch_.filePath(QStringLiteral("slow-tools"))) + ':' + path_);
    QCOMPARE(kdeConfigWriter(), scratch_.filePath(QStringLiteral("slow-tools/kwriteconfig5")));
    const auto setter = createKdeSystemProxy();
    SystemProxyKeeper keeper(*setter, engineHost, enginePort, recordPath(),
                             QStringLiteral(ORVAN_BIN_DIR "/orvan-proxy-guard"));
    Watch watch{recordPath(), {}, {}};
    QTimer looking;
    connect(&looking, &QTimer::timeout, this,
            [&watch] { watch.look(kdePointsAtEngine(kdeLines())); });
    looking.start(10);

    QCOMPARE(runInOrder(keeper, order, milliseconds(gapMs)), QString());
    looking.stop();

    QCOMPARE(watch.faults.join(u'\n'), QString());
    QCOMPARE(kdeLines().join(u'\n'), own.join(u'\n'));
    QVERIFY(!QFile::exists(recordPath()));
  }

  // GNOME's setter does its work without waiting; overlapping calls still end where they
  // began.
  void overlappingOperationsWithGnome() {
    run(QStringLiteral("gsettings"),
        {QStringLiteral("reset-recursively"), QStringLiteral("org.gnome.system.proxy")});
    run(QStringLiteral("gsettings"),
        {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
         QStringLiteral("autoconfig-url"), QStringLiteral("http://wpad.corp.example/p.pac")});
    run(QStringLiteral("gsettings"),
        {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
         QStringLiteral("auto")});
    const QString own = gnomeSettings();
    const auto setter = createGnomeSystemProxy();
    SystemProxyKeeper keeper(*setter, engineHost, enginePort, recordPath(),
                             QStringLiteral(ORVAN_BIN_DIR "/orvan-proxy-guard"));
    for (const QString& order : allOrders) {
      QCOMPARE(runInOrder(keeper, order, milliseconds(0)), QString());
      QCOMPARE(gnomeSettings(), own);
      QVERIFY(!QFile::exists(recordPath()));
    }
  }
};

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ProxyKeeperOrderTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "proxy_keeper_order_test.moc"
