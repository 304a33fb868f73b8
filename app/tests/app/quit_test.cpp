// Every way of quitting removes the system proxy before the event loop ends: a plain
// QCoreApplication::quit() while connected, with the real GNOME (GSettings) and KDE
// (kwriteconfig5, read back with kreadconfig5) setters and the real engine.
#include "app/quit_guard.h"
#include "engine/engine_center.h"
#include "platform/system_proxy_setters.h"
#include "state/global.h"
#include "support/await_task.h"
#include "support/loopback_service.h"
#include "support/peer_process.h"
#include "support/real_engine.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

QString read(const QString& setter) {
  QByteArray output;
  if (setter == u"gnome") {
    runCommand(QStringLiteral("gsettings"),
               {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy.http"),
                QStringLiteral("host")},
               {}, &output);
    QByteArray mode;
    runCommand(
        QStringLiteral("gsettings"),
        {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")},
        {}, &mode);
    return QString::fromUtf8(mode.trimmed() + ' ' + output.trimmed());
  }
  runCommand(
      QStringLiteral("kreadconfig5"),
      {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
       QStringLiteral("Proxy Settings"), QStringLiteral("--key"), QStringLiteral("ProxyType")},
      {}, &output);
  QByteArray http;
  runCommand(
      QStringLiteral("kreadconfig5"),
      {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
       QStringLiteral("Proxy Settings"), QStringLiteral("--key"), QStringLiteral("httpProxy")},
      {}, &http);
  return QString::fromUtf8(output.trimmed() + ' ' + http.trimmed());
}

const QJsonObject service = loopbackService();

}  // namespace

class QuitTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { startEngineWithTemplates(); }

  void aQuitFromAnywhereRemovesTheProxyFirst_data() {
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("clean");
    QTest::newRow("gnome") << QStringLiteral("gnome") << QStringLiteral("'manual' '127.0.0.1'")
                           << QStringLiteral("'none' ''");
    // The session had no proxy settings at all: after quitting it has none again (KIO
    // reads a missing ProxyType as no proxy).
    QTest::newRow("kde") << QStringLiteral("kde") << QStringLiteral("1 http://127.0.0.1 7890")
                         << QStringLiteral(" ");
  }

  void aQuitFromAnywhereRemovesTheProxyFirst() {
    QFETCH(QString, setter);
    QFETCH(QString, set);
    QFETCH(QString, clean);
    EngineCenter::setProxyManager(setter == u"gnome" ? createGnomeSystemProxy()
                                                     : createKdeSystemProxy());
    QuitGuard guard;
    awaitTask(EngineCenter::openProxy(service));
    Global::_vpnState = VpnState::connected;
    QCOMPARE(read(setter), set);

    // Cmd+Q, the Dock's Quit, a quit from any code: the loop ends only once the proxy is
    // gone.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!EngineCenter::proxyOpen);
    QCOMPARE(read(setter), clean);
    Global::_vpnState = VpnState::disconnected;
  }

  // A quit that comes after the system proxy points at the engine but before the connect
  // has finished (KDE's tools at a busy desktop's pace make that a second or more) waits
  // for the connect to settle, then puts the user's settings back before the loop ends.
  void aQuitDuringAConnectWaitsForItThenPutsBack() {
    QTemporaryDir tools;
    for (const QString& tool : {QStringLiteral("kwriteconfig5"), QStringLiteral("kreadconfig5")}) {
      QFile wrapper(tools.filePath(tool));
      QVERIFY(wrapper.open(QIODevice::WriteOnly));
      wrapper.write(
          QStringLiteral("#!/bin/sh\nsleep 0.2\nexec /usr/bin/%1 \"$@\"\n").arg(tool).toUtf8());
      wrapper.close();
      QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tools.path()) + ':' + path);
    EngineCenter::setProxyManager(createKdeSystemProxy());
    runCommand(QStringLiteral("/usr/bin/kwriteconfig5"),
               {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                QStringLiteral("Proxy Settings"), QStringLiteral("--key"),
                QStringLiteral("httpProxy"), QStringLiteral("http://proxy.corp.example 3128")});
    const QString own = read(QStringLiteral("kde"));

    QuitGuard guard;
    [[maybe_unused]] auto connecting = EngineCenter::openProxy(service);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&watch] {
      // Read from the file itself: the slow tools would hold up the loop.
      QFile settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                     QStringLiteral("/kioslaverc"));
      const QByteArray text = settings.open(QIODevice::ReadOnly) ? settings.readAll() : "";
      if (text.contains("ProxyType=1") && text.contains("httpProxy=http://127.0.0.1 7890")) {
        watch.stop();
        QCoreApplication::quit();
      }
    });
    watch.start(20);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!EngineCenter::proxyOpen);
    QCOMPARE(read(QStringLiteral("kde")), own);
    QVERIFY(!QFile::exists(EngineCenter::proxyKeeper().recordPath()));
    qputenv("PATH", path);
  }

  // The host's way for a termination request it answers later (macOS at a logout): the
  // same put-back as a held quit, then the host's answer, and no quit of our own.
  void aHostAnsweringLaterGetsThePutBackFirst() {
    EngineCenter::setProxyManager(createGnomeSystemProxy());
    QVERIFY(!QuitGuard::mustPutBack());
    awaitTask(EngineCenter::openProxy(service));
    QVERIFY(QuitGuard::mustPutBack());
    QEventLoop loop;
    bool answered = false;
    QuitGuard::putBackThen([&] {
      answered = true;
      loop.quit();
    });
    if (!answered) {
      loop.exec();
    }
    QVERIFY(answered);
    QVERIFY(!QuitGuard::mustPutBack());
    QCOMPARE(read(QStringLiteral("gnome")), QStringLiteral("'none' ''"));
  }

  void aQuitWithoutAProxyEndsAtOnce() {
    QuitGuard guard;
    QVERIFY(!EngineCenter::proxyOpen);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!guard.cleaning());
  }
};

QTEST_MAIN(QuitTest)
#include "quit_test.moc"
