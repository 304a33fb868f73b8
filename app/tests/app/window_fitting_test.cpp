// Fitting the main window to the screen, and the height ratio every screen scales by.
#include "app/window_fitting.h"
#include "app/page.h"
#include "app/window_manager.h"
#include "state/global.h"
#include "state/profile.h"
#include "support/await_task.h"
#include "support/screen_host.h"

#include <QTest>

namespace {

// Set as the current page during a refit, so the fitting has a real page to rebuild.
class SizedPage : public Page {
 public:
  int builds = 0;
  void build() override { ++builds; }
};

}  // namespace

class WindowFittingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // In these rows the height is 0.9 of the client height, capped at 800, and the width is 0.525 of
  // that height, at least 320: 800 gives 720 by 378, 889 gives 800.1 capped to 800, and 600 gives
  // 540 by a width of 283.5 raised to 320.
  void sizes_data() {
    QTest::addColumn<int>("clientHeight");
    QTest::addColumn<QSizeF>("window");
    QTest::newRow("1000: capped at 800") << 1000 << QSizeF(420, 800);
    QTest::newRow("889: 800.1 capped") << 889 << QSizeF(420, 800);
    QTest::newRow("800") << 800 << QSizeF(378, 720);
    QTest::newRow("600: width raised to 320") << 600 << QSizeF(320, 540);
  }

  void sizes() {
    QFETCH(int, clientHeight);
    QFETCH(QSizeF, window);
    const QSizeF size = WindowFit::sizeFor(clientHeight);
    // The size is in doubles, so each side is compared within 1e-9 rather than exactly.
    QVERIFY(qAbs(size.width() - window.width()) < 1e-9);
    QVERIFY(qAbs(size.height() - window.height()) < 1e-9);
  }

  void heightRatios_data() {
    QTest::addColumn<double>("windowHeight");
    QTest::addColumn<double>("ratio");
    // The rows give the ratio as window height over 760, at most 1: 380 gives 0.5, and 1520 is
    // held at 1.0.
    QTest::newRow("380") << 380.0 << 0.5;
    QTest::newRow("760") << 760.0 << 1.0;
    QTest::newRow("1520") << 1520.0 << 1.0;
  }

  void heightRatios() {
    QFETCH(double, windowHeight);
    QFETCH(double, ratio);
    QCOMPARE(Global::heightRatioFor(windowHeight), ratio);
  }

  void theWindowIsFittedOnceAndLeftWhereTheUserPutsIt() {
    QWidget window;
    WindowManager manager(&window);
    Global::windowManager = &manager;
    MethodChannel channel(QStringLiteral("platform_channel"));
    ScreenHost host(channel);
    SizedPage page;
    page.setParent(&window);
    Global::currentState = &page;
    // A client height of 0 differs from any real answer, so the first refit always counts as a new
    // screen height.
    Global::clientHeight = 0;

    host.height = 800;
    awaitTask(adjustWindow(channel, nullptr));
    QCOMPARE(window.size(), QSize(378, 720));
    QCOMPARE(Global::clientHeight, 800);
    // The fitted window height of 720 over 760 gives the ratio every screen scales by.
    QCOMPARE(Profile::heightRatio, 720.0 / 760.0);

    // The user moves the window; the same screen height changes nothing.
    window.move(window.pos() + QPoint(37, 11));
    const QPoint placed = window.pos();
    const double ratio = Profile::heightRatio;
    // A value the fitting would never compute, which shows that an unchanged screen height leaves
    // the ratio alone.
    Profile::heightRatio = 0.25;
    awaitTask(adjustWindow(channel, nullptr));
    QCOMPARE(window.pos(), placed);
    QCOMPARE(Profile::heightRatio, 0.25);
    // Puts back the real ratio so the refit that follows starts from what the first fit set.
    Profile::heightRatio = ratio;

    // Another screen height fits it again.
    host.height = 600;
    awaitTask(adjustWindow(channel, nullptr));
    // The new height of 600 gives the same 320 by 540 as the matching row of sizes.
    QCOMPARE(window.size(), QSize(320, 540));
    // Clears the global pointer before the local page goes out of scope.
    Global::currentState = nullptr;
  }

  // The host is given no height, so the fitting falls back to the window's height of 1000, which
  // gives the 420 by 800 of the first sizes row.
  void withoutAnAnswerTheWindowsOwnHeightIsUsed() {
    QWidget window;
    window.resize(400, 1000);
    WindowManager manager(&window);
    Global::windowManager = &manager;
    MethodChannel channel(QStringLiteral("platform_channel"));
    ScreenHost host(channel);
    Global::clientHeight = 0;
    awaitTask(adjustWindow(channel, nullptr));
    QCOMPARE(Global::clientHeight, 1000);
    QCOMPARE(window.size(), QSize(420, 800));
  }

  // Unknown methods are answered as not implemented both before a screen host is attached to the
  // channel and after.
  void unknownMethodsAreNotImplemented() {
    MethodChannel channel(QStringLiteral("platform_channel"));
    QCOMPARE(awaitTask(channel.invokeMethod(QStringLiteral("anything"))).kind,
             MethodChannel::Result::Kind::notImplemented);
    ScreenHost host(channel);
    QCOMPARE(awaitTask(channel.invokeMethod(QStringLiteral("nonsense"))).kind,
             MethodChannel::Result::Kind::notImplemented);
  }
};

QTEST_MAIN(WindowFittingTest)
#include "window_fitting_test.moc"
