// The main window on real screens: a refit after a display change keeps the window shown
// (on a real X server of the test's own, where a change of a window's flags makes Qt
// create it anew), and the usable height comes from the screen the window is on (two
// screens of Qt's offscreen platform).
#include "app/window_fitting.h"
#include "app/window_manager.h"
#include "platform/method_channel.h"
#include "state/global.h"
#include "support/await_task.h"
#include "support/screen_host.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {}  // namespace

class WindowOnScreensTest : public QObject {
  Q_OBJECT

 public:
  explicit WindowOnScreensTest(bool x11) : x11_(x11) {}

 private Q_SLOTS:
  void aRefitKeepsTheWindowShownSizedAndCentred() {
    if (!x11_) {
      QSKIP("needs the X server run");
    }
    QWidget window;
    WindowManager manager(&window);
    Global::windowManager = &manager;
    MethodChannel channel(QStringLiteral("platform_channel"));
    ScreenHost host(channel);
    Global::clientHeight = 0;
    host.height = 1000;
    awaitTask(adjustWindow(channel, nullptr));
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const WId shown = window.winId();

    // The display changed: a lower screen.
    for (int height : {800, 600}) {
      host.height = height;
      awaitTask(adjustWindow(channel, nullptr));
      QApplication::processEvents();
      QVERIFY2(window.isVisible(),
               qPrintable(QStringLiteral("hidden by the refit to %1").arg(height)));
      QCOMPARE(window.winId(), shown);  // not created anew
      const QSize expected = WindowFit::sizeFor(height).toSize();
      QCOMPARE(window.size(), expected);
      const QRect available = window.screen()->availableGeometry();
      QCOMPARE(window.pos(),
               available.center() - QPoint(expected.width() / 2, expected.height() / 2));
    }
    Global::windowManager = nullptr;
  }

  void theClientHeightIsThatOfTheWindowsScreen() {
    if (x11_) {
      QSKIP("needs the two-screen run");
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QWidget window;
    window.resize(200, 200);
    for (QScreen* screen : screens) {
      window.setScreen(screen);
      window.move(screen->geometry().topLeft() + QPoint(10, 10));
      window.show();
      QTRY_COMPARE(window.screen(), screen);
      QCOMPARE(WindowManager::clientHeight(&window), screen->availableGeometry().height());
    }
    QVERIFY(screens.at(0)->availableGeometry().height() !=
            screens.at(1)->availableGeometry().height());
    QCOMPARE(WindowManager::clientHeight(nullptr),
             QGuiApplication::primaryScreen()->availableGeometry().height());
  }

 private:
  bool x11_;
};

namespace {

// Starts Xvfb on a free display; its name, or none.
std::optional<QString> startX(QProcess& server) {
  server.setProgram(QStringLiteral("Xvfb"));
  server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  server.start();
  if (!server.waitForStarted(10000) || !server.waitForReadyRead(20000)) {
    return std::nullopt;
  }
  const QByteArray number = server.readLine().trimmed();
  if (number.isEmpty()) {
    return std::nullopt;
  }
  return QStringLiteral(":") + QString::fromLatin1(number);
}

}  // namespace

// Two runs in one program: on an X server of its own, then on two offscreen screens.
int main(int argc, char** argv) {
  int failures = 0;
  {
    QProcess server;
    const std::optional<QString> display = startX(server);
    if (!display) {
      qWarning("Xvfb did not start");
      return 1;
    }
    qputenv("DISPLAY", display->toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    WindowOnScreensTest test(true);
    failures += QTest::qExec(&test, argc, argv);
    server.terminate();
    server.waitForFinished(5000);
  }
  {
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
      return 1;
    }
    file.write(R"({"screens": [
      {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96,
       "logicalBaseDpi": 96, "dpr": 1},
      {"name": "right", "x": 1920, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96,
       "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", (QStringLiteral("offscreen:configfile=") + config).toLocal8Bit());
    QApplication application(argc, argv);
    WindowOnScreensTest test(false);
    failures += QTest::qExec(&test, argc, argv);
  }
  return failures;
}

#include "window_on_screens_test.moc"
