// The tray icon as a desktop shows it: the real QSystemTrayIcon on a tray host (Xvfb with
// trayer, started by with-tray-host), seen on the screen. Its look and tooltip in each
// state; a connect through the real engine, shown from the first click, then connected
// with this session's traffic refreshed while the window is hidden, and back; a connect
// that fails; and the pictures for dark and light panels.
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "engine/assets.h"
#include "state/live_refresh.h"
#include "support/await_task.h"
#include "support/loopback_service.h"
#include "support/peer_process.h"
#include "support/test_values.h"
#include "support/traffic_origin.h"
#include "widgets/tray.h"
#include "widgets/tray_look.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QScreen>
#include <QTest>

Q_DECLARE_METATYPE(VpnState)

namespace {

constexpr quint64 megabyte = 1024 * 1024;
const QColor accent(0xCF, 0x9A, 0x17);

int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

// The look the tray shows, told from the screen where the icon is: no accent colour while
// disconnected; the accent disc filling the mark while connected; the accent bolt inside a
// broken ring, which fills much less of it, while connecting.
QImage onScreen(const QSystemTrayIcon& icon) {
  const QRect where = icon.geometry();
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, where.x(), where.y(), where.width(), where.height())
      .toImage();
}

QString lookOnScreen(const QSystemTrayIcon& icon) {
  if (icon.geometry().isEmpty()) {
    return QStringLiteral("nowhere");
  }
  const QImage shot = onScreen(icon);
  const QColor panel = shot.pixelColor(0, 0);
  int drawn = 0;
  int accented = 0;
  QRect drawing;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QColor pixel = shot.pixelColor(x, y);
      if (distance(pixel, panel) > 40) {
        ++drawn;
        drawing |= QRect(x, y, 1, 1);
        accented += distance(pixel, accent) < 48 ? 1 : 0;
      }
    }
  }
  if (drawn == 0) {
    return QStringLiteral("nothing");
  }
  if (accented == 0) {
    return QStringLiteral("disconnected");
  }
  const double filled = static_cast<double>(drawn) / (drawing.width() * drawing.height());
  return filled > 0.65 ? QStringLiteral("connected") : QStringLiteral("connecting");
}

QImage shipped(const QString& picture) {
  return QImage(Assets::path(QStringLiteral("assets/tray/") + picture))
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class CountingPage : public Page {
 public:
  int builds = 0;
  void build() override { ++builds; }
};

}  // namespace

class TrayIconTest : public QObject {
  Q_OBJECT

  std::unique_ptr<BackendFixture> fixture_;
  std::unique_ptr<DemoBackend> backend_;
  QWidget window_;
  std::unique_ptr<Tray> tray_;

  QSystemTrayIcon& icon() { return *tray_->icon(); }

  void resetState() {
    Global::_vpnState = VpnState::disconnected;
    Global::connectRequested = false;
    Global::traffic = {};
    Global::localizations = &AppLocalizations::english();
    showConnectionInTray();
  }

 private Q_SLOTS:
  void initTestCase() {
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    startEngineWithTemplates();
    fixture_ = std::make_unique<BackendFixture>();
    const QJsonObject config{
        {QStringLiteral("areas"), QJsonArray{area("jp", "日本")}},
        {QStringLiteral("services"), QJsonObject{{QStringLiteral("*"), loopbackService()}}}};
    backend_ = fixture_->start(1, config);
    QVERIFY(backend_->started());
    // The window exists and stays hidden, as when it has been closed to the tray.
    window_.resize(420, 760);
    Global::setAppWindow(&window_);
    Global::localizations = &AppLocalizations::english();
    tray_ = std::make_unique<Tray>();
    tray_->init();
    QVERIFY(tray_->icon());
    QTRY_VERIFY_WITH_TIMEOUT(!icon().geometry().isEmpty(), 10000);
  }

  void init() {
    fixture_->resetProfile({backend_->baseUrl(0)});
    awaitTask(HttpRequest::requestAppInit());
    backend_->clearFaults(0);
    resetState();
  }

  void cleanup() {
    if (Global::_vpnState == VpnState::connected) {
      awaitTask(Global::wantProxy());
      QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 5000);
    }
    window_.hide();
    Global::currentState = nullptr;
    resetState();
  }

  void eachStateHasItsLookAndTooltip_data() {
    QTest::addColumn<VpnState>("state");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("disconnected") << VpnState::disconnected << false << false
                                  << QStringLiteral("disconnected")
                                  << QStringLiteral("Orvan\nDisconnected");
    QTest::newRow("disconnected, Chinese")
        << VpnState::disconnected << false << true << QStringLiteral("disconnected")
        << QStringLiteral("Orvan加速器\n未连接");
    QTest::newRow("clicked, the backend not answered yet")
        << VpnState::disconnected << true << false << QStringLiteral("connecting")
        << QStringLiteral("Orvan\nConnecting");
    QTest::newRow("counting down, Chinese")
        << VpnState::connecting << false << true << QStringLiteral("connecting")
        << QStringLiteral("Orvan加速器\n连接中");
    QTest::newRow("connected")
        << VpnState::connected << false << false << QStringLiteral("connected")
        << QStringLiteral(
               "Orvan\nConnected\n↑ 1.5 KB/s  ↓ 35.0 MB/s\nThis session  ↑ 12.3 MB  ↓ 1.2 GB");
    QTest::newRow("connected, Chinese")
        << VpnState::connected << false << true << QStringLiteral("connected")
        << QStringLiteral(
               "Orvan加速器\n已连接\n↑ 1.5 KB/s  ↓ 35.0 MB/s\n本次连接  ↑ 12.3 MB  ↓ 1.2 GB");
    QTest::newRow("disconnecting: a change under way")
        << VpnState::disconnecting << false << false << QStringLiteral("connecting")
        << QStringLiteral("Orvan\nConnecting");
    QTest::newRow("error: the connection is down")
        << VpnState::error << false << false << QStringLiteral("disconnected")
        << QStringLiteral("Orvan\nDisconnected");
  }

  // The state is set here directly; the tray reads the state machine's fields only.
  void eachStateHasItsLookAndTooltip() {
    QFETCH(VpnState, state);
    QFETCH(bool, requested);
    QFETCH(bool, chinese);
    QFETCH(QString, look);
    QFETCH(QString, tooltip);
    Global::_vpnState = state;
    Global::connectRequested = requested;
    Global::traffic.upRate = 1536;
    Global::traffic.downRate = 35 * megabyte;
    Global::traffic.upTotal = 12 * megabyte + 300 * 1024;
    Global::traffic.downTotal = 1229 * megabyte;
    Global::changeLocalization(chinese ? AppLocalizations::chinese() : AppLocalizations::english());
    showConnectionInTray();
    QCOMPARE(icon().toolTip(), tooltip);
    QTRY_COMPARE(lookOnScreen(icon()), look);
    QDir().mkpath(QStringLiteral(ORVAN_BIN_DIR "/../screenshots"));
    QVERIFY(onScreen(icon()).save(QStringLiteral(ORVAN_BIN_DIR "/../screenshots/tray-icon-") +
                                  look + QStringLiteral(".png")));
  }

  void aConnectIsShownFromTheClickToConnectedWithItsTraffic() {
    // The backend takes its time with the server, as over a slow network.
    backend_->setFault(0, {{QStringLiteral("path"), QStringLiteral("/app/sec/fetch_service")},
                           {QStringLiteral("mode"), QStringLiteral("slow")},
                           {QStringLiteral("delay_ms"), 1500},
                           {QStringLiteral("times"), 1}});
    CountingPage page;  // the home page, hidden with the window
    Global::currentState = &page;
    Global::currentPage = 1;

    QCoro::Task<> click = Global::wantProxy();
    QCOMPARE(Global::_vpnState, VpnState::disconnected);  // the state machine waits
    QCOMPARE(icon().toolTip(), QStringLiteral("Orvan\nConnecting"));
    QTRY_COMPARE(lookOnScreen(icon()), QStringLiteral("connecting"));
    QVERIFY(!Global::connectedTimer);  // nothing ticks before the connection is up
    awaitTask(std::move(click));
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 10000);
    QTRY_COMPARE(lookOnScreen(icon()), QStringLiteral("connected"));
    // The window is hidden, but the tooltip is seen: the figures go on.
    QVERIFY(Global::connectedTimer && Global::connectedTimer->isActive());
    QTRY_COMPARE(icon().toolTip(),
                 QStringLiteral("Orvan\nConnected\n↑ 0 B/s  ↓ 0 B/s\nThis session  ↑ 0 B  ↓ 0 B"));

    // Traffic through the engine reaches the tooltip within a refresh, without building the
    // hidden page.
    const int builds = page.builds;
    TrafficOrigin origin;
    QVERIFY(origin.exchange(megabyte, 2 * megabyte));
    QTRY_COMPARE_WITH_TIMEOUT(icon().toolTip().section(QLatin1Char('\n'), 3),
                              QStringLiteral("This session  ↑ 1.0 MB  ↓ 2.0 MB"), 3000);
    QCOMPARE(page.builds, builds);
    // Shown again, the page is built with the figures of now.
    window_.show();
    QTRY_VERIFY(page.builds > builds);
    window_.hide();

    awaitTask(Global::wantProxy());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 5000);
    QCOMPARE(icon().toolTip(), QStringLiteral("Orvan\nDisconnected"));
    QTRY_COMPARE(lookOnScreen(icon()), QStringLiteral("disconnected"));
    QVERIFY(!Global::connectedTimer);
    QVERIFY(!Global::liveRefresh);
  }

  void aConnectThatFailsShowsDisconnectedAgain() {
    backend_->setFault(0, {{QStringLiteral("path"), QStringLiteral("/app/sec/fetch_service")},
                           {QStringLiteral("mode"), QStringLiteral("code")},
                           {QStringLiteral("code"), 5},
                           {QStringLiteral("message"), QStringLiteral("线路维护中")}});
    awaitTask(Global::wantProxy());
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
    QCOMPARE(icon().toolTip(), QStringLiteral("Orvan\nDisconnected"));
    QTRY_COMPARE(lookOnScreen(icon()), QStringLiteral("disconnected"));
  }

  void thePicturesFitThePanel_data() {
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<QString>("windowBackground");  // KDE's colour scheme; "" for none written
    QTest::addColumn<QString>("panel");
    QTest::newRow("GNOME: its top bar is dark")
        << QByteArray("GNOME") << QString() << QStringLiteral("dark");
    QTest::newRow("Ubuntu's GNOME")
        << QByteArray("ubuntu:GNOME") << QString() << QStringLiteral("dark");
    QTest::newRow("KDE with Breeze")
        << QByteArray("KDE") << QStringLiteral("239,240,241") << QStringLiteral("light");
    QTest::newRow("KDE with Breeze Dark")
        << QByteArray("KDE") << QStringLiteral("32,35,38") << QStringLiteral("dark");
    QTest::newRow("KDE, no colour scheme written")
        << QByteArray("KDE") << QString() << QStringLiteral("dark");
    QTest::newRow("Cinnamon") << QByteArray("X-Cinnamon") << QStringLiteral("239,240,241")
                              << QStringLiteral("dark");
  }

  void thePicturesFitThePanel() {
    QFETCH(QByteArray, desktop);
    QFETCH(QString, windowBackground);
    QFETCH(QString, panel);
    // KDE's own settings, written by KDE's own tool into the session's config folder.
    const QString kdeglobals =
        qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/kdeglobals");
    QFile::remove(kdeglobals);
    if (!windowBackground.isEmpty()) {
      QVERIFY(runCommand(
          QStringLiteral("kwriteconfig5"),
          {QStringLiteral("--file"), QStringLiteral("kdeglobals"), QStringLiteral("--group"),
           QStringLiteral("Colors:Window"), QStringLiteral("--key"),
           QStringLiteral("BackgroundNormal"), windowBackground}));
    }
    const QByteArray before = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", desktop);

    // Each look, as the icon gets it on a change of state.
    for (const auto& [state, look] : {std::pair{VpnState::connected, "connected"},
                                      std::pair{VpnState::connecting, "connecting"},
                                      std::pair{VpnState::disconnected, "disconnected"}}) {
      Global::_vpnState = state;
      showConnectionInTray();
      for (const int size : {16, 22, 32, 44, 64}) {
        const QString picture =
            QStringLiteral("%1-%2-%3.png").arg(QLatin1String(look), panel).arg(size);
        QVERIFY2(!shipped(picture).isNull(), qPrintable(picture));
        QCOMPARE(icon().icon().pixmap(size).toImage().convertToFormat(
                     QImage::Format_ARGB32_Premultiplied),
                 shipped(picture));
      }
    }
    qputenv("XDG_CURRENT_DESKTOP", before);
    QFile::remove(kdeglobals);
  }
};

QTEST_MAIN(TrayIconTest)
#include "tray_icon_test.moc"
