// The connect control's glow, the one thing on the client's screens that moves while
// connected: it asks for a modest number of frames and repaints only its own square, stops
// while nobody can see it (window hidden or minimised) and goes on where it was, and holds
// still where the desktop asks for reduced motion (GNOME's enable-animations, through the
// real GSettings of the test's session).
#include "widgets/connect_button.h"
#include "platform/motion_preference.h"
#include "state/global.h"

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Counts the paint events a widget gets and the area they cover.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;
  QRegion painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++count;
      painted += static_cast<QPaintEvent*>(event)->region();
    }
    return QObject::eventFilter(watched, event);
  }
};

void setAnimations(bool enabled) {
  QProcess gsettings;
  gsettings.start(QStringLiteral("gsettings"),
                  {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                   QStringLiteral("enable-animations"),
                   enabled ? QStringLiteral("true") : QStringLiteral("false")});
  QVERIFY(gsettings.waitForFinished(10000));
  QCOMPARE(gsettings.exitCode(), 0);
}

// A page with the control under a line of text, as the home page has it.
struct GlowPage {
  QWidget window;
  QLabel* text = new QLabel(QStringLiteral("已连接"), &window);
  ConnectButton* button = new ConnectButton(&window);

  GlowPage() {
    auto* column = new QVBoxLayout(&window);
    column->addWidget(text);
    column->addWidget(button, 0, Qt::AlignHCenter);
    window.resize(420, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }

  void connect() { button->setConnection(VpnState::connected, QColor(70, 70, 96), 3, 1.0); }
};

}  // namespace

class ConnectButtonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { setAnimations(true); }
  void cleanupTestCase() { setAnimations(true); }

  void theGlowAsksForFewFramesAndRepaintsOnlyItsSquare() {
    GlowPage page;
    page.connect();
    // It starts once the window is known to be on the screen.
    QTRY_VERIFY(page.button->glow().isRunning());
    QSignalSpy frames(&page.button->glow(), &PulsingGlow::frameChanged);
    PaintCounter text(page.text);
    PaintCounter window(&page.window);
    QTest::qWait(1000);
    // 25 frames a second at most (and a few late ones); it does move.
    QVERIFY2(frames.size() <= 1000 / PulsingGlow::frameMs + 2,
             qPrintable(QString::number(frames.size())));
    QVERIFY2(frames.size() >= 8, qPrintable(QString::number(frames.size())));
    QCOMPARE(text.count, 0);
    QVERIFY(QRegion(page.button->geometry()).contains(window.painted.boundingRect()) ||
            window.painted.isEmpty());
  }

  void theGlowRestsWhileNobodyCanSeeIt_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("window closed to the tray") << "hidden";
    QTest::newRow("window minimised") << "minimised";
  }

  void theGlowRestsWhileNobodyCanSeeIt() {
    QFETCH(QString, how);
    GlowPage page;
    page.connect();
    QTest::qWait(300);
    if (how == QLatin1String("hidden")) {
      page.window.hide();
    } else {
      page.window.showMinimized();
    }
    QTRY_VERIFY(!page.button->glow().isRunning());
    const qint64 heldAt = page.button->glow().elapsedMs();
    QSignalSpy frames(&page.button->glow(), &PulsingGlow::frameChanged);
    QTest::qWait(500);
    QCOMPARE(frames.size(), 0);
    QCOMPARE(page.button->glow().elapsedMs(), heldAt);

    page.window.showNormal();
    QTRY_VERIFY(page.button->glow().isRunning());
    // It goes on from where it stopped, not from the start of a cycle.
    QVERIFY(page.button->glow().elapsedMs() >= heldAt);
    QVERIFY(page.button->glow().elapsedMs() < heldAt + 400);
    QTRY_VERIFY(frames.size() > 0);
  }

  void theGlowStandsStillWhereTheDesktopAsksForLessMotion() {
    setAnimations(false);
    QTRY_VERIFY_WITH_TIMEOUT(desktopWantsReducedMotion(), 5000);
    GlowPage page;
    const QPoint inGlow = page.button->rect().center() + QPoint(0, 60 + 30);
    const QColor before = page.button->grab().toImage().pixelColor(inGlow);
    page.connect();
    QVERIFY(page.button->glow().isActive());
    QVERIFY(page.button->glow().isStill());
    QVERIFY(!page.button->glow().isRunning());
    // Still, but there: the glow's disc is drawn, and the same at every look.
    QSignalSpy frames(&page.button->glow(), &PulsingGlow::frameChanged);
    const QImage first = page.button->grab().toImage();
    QVERIFY(first.pixelColor(inGlow) != before);
    QTest::qWait(500);
    QCOMPARE(frames.size(), 0);
    QCOMPARE(page.button->grab().toImage(), first);

    // The next connect after the desktop allows motion again pulses.
    page.button->setConnection(VpnState::disconnected, Global::brightColor, 3, 1.0);
    setAnimations(true);
    QTRY_VERIFY_WITH_TIMEOUT(!desktopWantsReducedMotion(), 5000);
    page.connect();
    QVERIFY(!page.button->glow().isStill());
    QVERIFY(page.button->glow().isRunning());
  }
};

QTEST_MAIN(ConnectButtonTest)
#include "connect_button_test.moc"
