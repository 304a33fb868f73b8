// The engine binding and the call channel against a stand-in library whose results the
// test chooses, for what the real engine never does.
#include "engine/engine_channel.h"
#include "app/app_error.h"
#include "engine/engine_binding.h"
#include "support/await_task.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <string>

namespace {

// Steers the stand-in library through its FakeEngine_* functions.
class FakeEngineControl {
 public:
  explicit FakeEngineControl(const char* path) : library_(QString::fromUtf8(path)) {
    if (!library_.load()) {
      qFatal("cannot load %s", path);
    }
  }

  void setResult(int result) { call<void (*)(int)>("FakeEngine_setResult")(result); }
  void setAddress(const char* address) {
    call<void (*)(const char*)>("FakeEngine_setAddress")(address);
  }
  QByteArray lastArgument() {
    return QByteArray(call<const char* (*)()>("FakeEngine_lastArgument")());
  }
  int calls() { return call<int (*)()>("FakeEngine_calls")(); }

  QLibrary& library() { return library_; }

 private:
  template <typename Fn>
  Fn call(const char* name) {
    return reinterpret_cast<Fn>(library_.resolve(name));
  }

  QLibrary library_;
};

}  // namespace

class EngineChannelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Must run first: the channel is bound once per process.
  void operationsBeforeInitFailInsideTheirTask() {
    // The task is already finished when returned and carries the error, instead of throwing at the
    // call itself.
    auto task = EngineChannel::setConfig(QStringLiteral("/tmp/config.dat"));
    QVERIFY(task.isReady());
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(task));
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(EngineChannel::startRust(QStringLiteral("x"))));
  }

  // A bad path throws and leaves the channel unbound. A good path binds it, and a second good path
  // throws because binding happens only once.
  void initOpensTheLibraryOnce() {
    QVERIFY_THROWS_EXCEPTION(AppError,
                             EngineChannel::init(QStringLiteral("/nonexistent/libnothing.so")));
    EngineChannel::init(QString::fromUtf8(ORVAN_FAKE_ENGINE));
    QVERIFY_THROWS_EXCEPTION(AppError, EngineChannel::init(QString::fromUtf8(ORVAN_FAKE_ENGINE)));
  }

  // The library where each layout puts it: beside the program in the build tree, in
  // ../lib/orvan/ once installed. A program without it says everywhere it looked.
  void theLibraryIsFoundWhereTheLayoutPutsIt_data() {
    QTest::addColumn<QString>("placedIn");  // relative to the tree's root, or "" for nowhere
    QTest::newRow("beside the program") << QStringLiteral("bin");
    QTest::newRow("the installed layout") << QStringLiteral("lib/orvan");
    QTest::newRow("nowhere") << QString();
  }

  void theLibraryIsFoundWhereTheLayoutPutsIt() {
    QFETCH(QString, placedIn);
    QTemporaryDir tree;
    const QDir root(tree.path());
    QVERIFY(root.mkpath(QStringLiteral("bin")) && root.mkpath(QStringLiteral("lib/orvan")));
    if (!placedIn.isEmpty()) {
      QVERIFY(QFile::copy(QString::fromUtf8(ORVAN_FAKE_ENGINE),
                          root.filePath(placedIn + QStringLiteral("/libproxyengine.so"))));
    }
    const QString programDir = root.filePath(QStringLiteral("bin"));
    if (placedIn.isEmpty()) {
      try {
        EngineChannel::openLibraryFor(programDir);
        QFAIL("opened an engine library that is not there");
      } catch (const AppError& error) {
        QVERIFY2(error.text().contains(root.filePath(QStringLiteral("bin/proxyengine"))),
                 qPrintable(error.text()));
        QVERIFY2(error.text().contains(root.filePath(QStringLiteral("lib/orvan/proxyengine"))),
                 qPrintable(error.text()));
      }
      return;
    }
    const std::shared_ptr<QLibrary> library = EngineChannel::openLibraryFor(programDir);
    QVERIFY(library->isLoaded());
    // Canonical paths are compared, so symlinks and ".." in the search paths cannot cause a false
    // mismatch.
    QCOMPARE(QFileInfo(library->fileName()).canonicalFilePath(),
             QFileInfo(root.filePath(placedIn + QStringLiteral("/libproxyengine.so")))
                 .canonicalFilePath());
    // Resolving an engine entry point shows the opened file is a usable engine library, not just
    // some loaded file.
    QVERIFY(library->resolve("StartRust") != nullptr);
  }

  // The binding resolves names through the function it is given. Constructing it must look nothing
  // up, and three rounds of two calls must look up each name exactly once.
  void eachFunctionIsLookedUpOnceAtItsFirstCall() {
    FakeEngineControl fake(ORVAN_FAKE_ENGINE);
    std::map<std::string, int> lookups;
    EngineBinding binding([&](const char* name) {
      ++lookups[name];
      return fake.library().resolve(name);
    });
    QVERIFY(lookups.empty());
    fake.setResult(1);
    for (int i = 0; i < 3; ++i) {
      binding.SetConfig("a");
      binding.StartService();
    }
    QCOMPARE(lookups.size(), std::size_t{2});
    QCOMPARE(lookups["SetConfig"], 1);
    QCOMPARE(lookups["StartService"], 1);
  }

  // A missing symbol is not remembered as absent. Each call retries the lookup and throws, so two
  // calls give two lookups, while the functions the partial library does export keep working.
  void aMissingFunctionFailsEveryCallThatNeedsIt() {
    FakeEngineControl partial(ORVAN_FAKE_ENGINE_PARTIAL);
    int lookups = 0;
    EngineBinding binding([&](const char* name) {
      ++lookups;
      return partial.library().resolve(name);
    });
    QVERIFY_THROWS_EXCEPTION(AppError, binding.VerifyMMDB("x"));
    QVERIFY_THROWS_EXCEPTION(AppError, binding.VerifyMMDB("x"));
    QCOMPARE(lookups, 2);
    partial.setResult(1);
    QCOMPARE(binding.SetHomeDir("x"), 1);  // the others still work
  }

  void onlyOneMeansSuccess_data() {
    QTest::addColumn<int>("engineResult");
    QTest::addColumn<bool>("expected");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("2") << 2 << false;
    QTest::newRow("255") << 255 << false;
  }

  // Every wrapper yields true only when the engine returns exactly 1, so 2 and 255 count as
  // failures even though they are nonzero.
  void onlyOneMeansSuccess() {
    QFETCH(int, engineResult);
    QFETCH(bool, expected);
    FakeEngineControl fake(ORVAN_FAKE_ENGINE);
    fake.setResult(engineResult);
    QCOMPARE(awaitTask(EngineChannel::setHomeDir(QStringLiteral("/home"))), expected);
    QCOMPARE(awaitTask(EngineChannel::setConfig(QStringLiteral("/home/config.dat"))), expected);
    QCOMPARE(awaitTask(EngineChannel::startService()), expected);
    QCOMPARE(awaitTask(EngineChannel::verifyMMDB(QStringLiteral("/home/Country.mmdb"))), expected);
  }

  void engineOperationsHaveFinishedWhenTheyReturn() {
    FakeEngineControl fake(ORVAN_FAKE_ENGINE);
    const int before = fake.calls();
    auto task = EngineChannel::setConfig(QStringLiteral("/x"));
    QVERIFY(task.isReady());
    QCOMPARE(fake.calls(), before + 1);
  }

  void textsReachTheEngineAsUtf8() {
    FakeEngineControl fake(ORVAN_FAKE_ENGINE);
    const QString home = QStringLiteral("/home/张三/Library/Application Support/Orvan ✓");
    awaitTask(EngineChannel::setHomeDir(home));
    QCOMPARE(fake.lastArgument(), home.toUtf8());
    awaitTask(EngineChannel::verifyMMDB(home + QStringLiteral("/Country.mmdb")));
    QCOMPARE(fake.lastArgument(), (home + QStringLiteral("/Country.mmdb")).toUtf8());
  }

  void startRustDecodesTheAddress_data() {
    QTest::addColumn<QByteArray>("returned");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address") << QByteArray("127.0.0.1:15555") << QStringLiteral("127.0.0.1:15555");
    QTest::newRow("empty") << QByteArray("") << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("主机:1").toUtf8() << QStringLiteral("主机:1");
  }

  // The argument must reach the engine byte for byte, and the returned C string is decoded as
  // UTF-8, multibyte characters included.
  void startRustDecodesTheAddress() {
    QFETCH(QByteArray, returned);
    QFETCH(QString, expected);
    FakeEngineControl fake(ORVAN_FAKE_ENGINE);
    fake.setAddress(returned.constData());
    QCOMPARE(awaitTask(EngineChannel::startRust(QStringLiteral("127.0.0.1:15555"))), expected);
    QCOMPARE(fake.lastArgument(), QByteArray("127.0.0.1:15555"));
  }

  void startRustRefusesNoTextAndMalformedText_data() {
    QTest::addColumn<bool>("nullPointer");
    QTest::addColumn<QByteArray>("returned");
    QTest::newRow("null") << true << QByteArray();
    QTest::newRow("lone continuation byte") << false << QByteArray("127.0.0.1:\x80");
    QTest::newRow("truncated sequence") << false << QByteArray("\xe4\xb8");
  }

  // A null pointer, a lone continuation byte or a cut-off multibyte sequence each make startRust
  // throw AppError rather than return an address.
  void startRustRefusesNoTextAndMalformedText() {
    QFETCH(bool, nullPointer);
    QFETCH(QByteArray, returned);
    FakeEngineControl fake(ORVAN_FAKE_ENGINE);
    fake.setAddress(nullPointer ? nullptr : returned.constData());
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(EngineChannel::startRust(QStringLiteral("a"))));
  }

  // These two make no engine call. Their tasks are not ready on return and finish on the next
  // event-loop turn with the fixed values.
  void fixedAnswersArriveOnTheNextTurn() {
    auto home = EngineChannel::getHomeDir();
    auto vpn = EngineChannel::setVPNConfig();
    QVERIFY(!home.isReady());
    QVERIFY(!vpn.isReady());
    QCOMPARE(awaitTask(home), std::optional<QString>(QString()));
    QCOMPARE(awaitTask(vpn), std::optional<bool>(true));
  }
};

QTEST_GUILESS_MAIN(EngineChannelTest)
#include "engine_channel_test.moc"
