// The wake from sleep as logind announces it, played on the private session's bus: only
// the login manager's own wake counts; its going to sleep, and the same signal sent by any
// other program on the bus, do not.
#include "platform/wake_signal.h"
#include "support/logind_stand_in.h"

#include <QSignalSpy>
#include <QTest>

class WakeSignalTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { qputenv("ORVAN_SLEEP_BUS", "session"); }

  void onlyTheLoginManagersWakeCounts_data() {
    QTest::addColumn<bool>("fromLoginManager");
    QTest::addColumn<bool>("sleeping");
    QTest::addColumn<int>("wakes");
    QTest::newRow("the login manager's wake") << true << false << 1;
    QTest::newRow("the login manager's going to sleep") << true << true << 0;
    QTest::newRow("a wake from another program") << false << false << 0;
  }

  void onlyTheLoginManagersWakeCounts() {
    QFETCH(bool, fromLoginManager);
    QFETCH(bool, sleeping);
    QFETCH(int, wakes);
    LogindStandIn logind;
    QVERIFY(logind.ready());
    WakeSignal wake;
    QVERIFY(wake.listening());
    QSignalSpy woke(&wake, &WakeSignal::woke);

    if (fromLoginManager) {
      logind.announce(sleeping);
    } else {
      LogindStandIn::announceAsAnotherProgram(sleeping);
    }
    // A wake the login manager announces afterwards arrives after the one under test, so
    // once it is in, the count says whether the first one was heard.
    logind.announce(false);
    QTRY_COMPARE(woke.size(), wakes + 1);
    QTest::qWait(100);
    QCOMPARE(woke.size(), wakes + 1);
  }
};

QTEST_GUILESS_MAIN(WakeSignalTest)
#include "wake_signal_test.moc"
