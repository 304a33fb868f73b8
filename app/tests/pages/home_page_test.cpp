// The home page clicked for real: the start requests against the local stand-in of the
// backend, the notice, every connection state as the page shows it, the refusal to open
// the area list while connected, and a whole connect and disconnect through the control
// with the real engine and GNOME's proxy settings — the glow pulsing on across rebuilds.
#include "pages/home_page.h"
#include "app/custom_theme.h"
#include "app/toast_overlay.h"
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "engine/engine_center.h"
#include "pages/notice_dialog.h"
#include "support/await_task.h"
#include "support/loopback_service.h"
#include "support/page_test_support.h"
#include "support/real_engine.h"
#include "support/test_values.h"
#include "support/traffic_origin.h"
#include "widgets/connect_button.h"
#include "widgets/promotion_tile.h"
#include "widgets/view_item_widget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

QJsonObject backendConfig() {
  const QJsonObject credentials = loopbackService();
  return {{QStringLiteral("areas"), QJsonArray{area("jp", "日本"), area("us", "美国")}},
          {QStringLiteral("promotion"),
           QJsonObject{{QStringLiteral("url"), QStringLiteral("https://orvan.example/promo")}}},
          {QStringLiteral("services"), QJsonObject{{QStringLiteral("*"), credentials}}}};
}

QJsonObject withNotice(const QString& title, const QString& url) {
  QJsonObject config = backendConfig();
  config.insert(QStringLiteral("notice"),
                QJsonObject{{QStringLiteral("title"), title},
                            {QStringLiteral("text"), QStringLiteral("今晚 23:00 维护一小时。")},
                            {QStringLiteral("button"), QStringLiteral("知道了")},
                            {QStringLiteral("url"), url}});
  return config;
}

}  // namespace

class HomePageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<BackendFixture> fixture_;
  std::unique_ptr<DemoBackend> backend_;
  QWidget window_;
  std::unique_ptr<HomePage> page_;
  UrlRecorder browser_;

  // A home page filling the window, as the shell's body.
  HomePage& createPage() {
    page_ = std::make_unique<HomePage>(&window_);
    page_->setGeometry(window_.rect());
    page_->show();
    QApplication::processEvents();
    return *page_;
  }

  QString takeToast() {
    auto* toast = window_.findChild<ToastOverlay*>();
    const QString text = toast ? toast->text() : QString();
    delete toast;
    return text;
  }

  QList<NoticeDialog*> notices() {
    return window_.findChildren<NoticeDialog*>(QString(), Qt::FindDirectChildrenOnly);
  }

  void screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(ORVAN_BIN_DIR "/../screenshots"));
    QVERIFY(window_.grab().save(QStringLiteral(ORVAN_BIN_DIR "/../screenshots/home-page-") + name +
                                QStringLiteral(".png")));
  }

  // Shoots the page as it is now in Chinese and in English; English stays.
  void screenshotsInBothLanguages(const QString& state) {
    for (const auto& [locale, suffix] : {std::pair{zhLocale, "zh"}, std::pair{enLocale, "en"}}) {
      Global::appLocale = locale;
      page_->build();
      screenshot(state + QLatin1Char('-') + QLatin1String(suffix));
    }
  }

  QColor pixelAt(const QPoint& point) { return window_.grab().toImage().pixelColor(point); }

 private Q_SLOTS:
  void initTestCase() {
    applyCustomDarkTheme(*qApp);
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");
    startEngineWithTemplates();
    fixture_ = std::make_unique<BackendFixture>();
    backend_ = fixture_->start(1, backendConfig());
    QVERIFY(backend_->started());
    // The shell's body in a 420 × 760 window: the height ratio is 1.
    window_.resize(420, 648);
    window_.show();
    Global::setAppWindow(&window_);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser_, "open");
  }

  void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

  void init() {
    fixture_->resetProfile({backend_->baseUrl(0)});
    backend_->setConfig(backendConfig());
    backend_->clearFaults(0);
    backend_->clearRequests(0);
    Profile::profileLoaded = false;  // tests that want the start requests turn it on
    Profile::heightRatio = 1.0;
    Profile::viewCode.clear();
    Profile::viewName.clear();
    Global::_vpnState = VpnState::disconnected;
    Global::connectedTime = QStringLiteral("00.00.00");
    Global::appLocale = enLocale;
    browser_.opened.clear();
    takeToast();
  }

  void cleanup() {
    if (Global::_vpnState == VpnState::connected && EngineCenter::proxyOpen) {
      awaitTask(Global::wantProxy());
      QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    }
    Global::_vpnState = VpnState::disconnected;
    for (NoticeDialog* notice : notices()) {
      delete notice;
    }
    page_.reset();
  }

  void aFreshStartRegistersTheDeviceThenFetchesTheAccount() {
    // A notice is announced, but a registration does not ask for it.
    backend_->setConfig(withNotice(QStringLiteral("fresh"), QString()));
    Profile::profileLoaded = true;
    HomePage& page = createPage();
    QTRY_VERIFY_WITH_TIMEOUT(!Profile::userName.isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        requestPaths(backend_->requests(0)),
        (QStringList{QStringLiteral("/app/init"), QStringLiteral("/app/sec/fetch_info")}), 10000);
    QCOMPARE(Profile::viewList.size(), 2);
    QVERIFY(!Profile::token.isEmpty());
    QVERIFY(notices().isEmpty());

    // What a fresh start shows.
    QCOMPARE(Global::currentState.data(), &page);
    QCOMPARE(Global::currentPage, 1);
    QCOMPARE(page.areaRow()->shownName(), QStringLiteral("Select area"));
    QCOMPARE(page.areaRow()->item().image, QStringLiteral("assets/location.png"));
    QCOMPARE(page.timeText()->text(), QStringLiteral("00.00.00"));
    QCOMPARE(page.connectButton()->symbol(), ConnectButton::Symbol::power);
    QCOMPARE(page.connectButton()->discColor(), Global::brightColor);
    QVERIFY(page.connectButton()->ringsShown());
    QVERIFY(page.promotionTile()->isHidden());
  }

  void aRegisteredDeviceFetchesTheAccountAndNothingElseWithoutANotice() {
    awaitTask(HttpRequest::requestAppInit());
    backend_->clearRequests(0);
    Profile::profileLoaded = true;
    HomePage& page = createPage();
    QTRY_COMPARE_WITH_TIMEOUT(requestPaths(backend_->requests(0)),
                              QStringList{QStringLiteral("/app/sec/fetch_info")}, 10000);
    awaitTask(page.initData());  // a second run, to its end: still no notice asked for
    QCOMPARE(requestPaths(backend_->requests(0)),
             (QStringList{QStringLiteral("/app/sec/fetch_info"),
                          QStringLiteral("/app/sec/fetch_info")}));
    QVERIFY(notices().isEmpty());
  }

  void theNoticeIsShownOnlyWhileTheHomePageIsVisible_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("shown");
    QTest::newRow("the home page is still visible") << QStringLiteral("nothing") << true;
    QTest::newRow("the account tab built since") << QStringLiteral("other page") << false;
    QTest::newRow("the home page is gone") << QStringLiteral("page gone") << false;
  }

  void theNoticeIsShownOnlyWhileTheHomePageIsVisible() {
    QFETCH(QString, meanwhile);
    QFETCH(bool, shown);
    awaitTask(HttpRequest::requestAppInit());
    // A notice of its own for each case: the backend announces each one once per device.
    backend_->setConfig(withNotice(QStringLiteral("公告 ") + meanwhile, QString()));
    backend_->clearRequests(0);
    HomePage& page = createPage();  // its own start stops at once: the profile is not loaded
    Profile::profileLoaded = true;

    QCoro::Task<> start = page.initData();
    class OtherPage : public Page {
     public:
      void build() override {}
    } other;
    if (meanwhile == u"other page") {
      Global::currentState = &other;
      Global::currentPage = 3;
    } else if (meanwhile == u"page gone") {
      page_.reset();
    }
    awaitTask(std::move(start));

    QCOMPARE(
        requestPaths(backend_->requests(0)),
        (QStringList{QStringLiteral("/app/sec/fetch_info"), QStringLiteral("/app/sec/notice")}));
    QCOMPARE(notices().size(), shown ? 1 : 0);
    if (shown) {
      NoticeDialog* notice = notices().first();
      QVERIFY(notice->isVisible());
      QCOMPARE(notice->geometry(), window_.rect());
      QCOMPARE(notice->title(), QStringLiteral("公告 nothing"));
      QCOMPARE(notice->content(), QStringLiteral("今晚 23:00 维护一小时。"));
      QCOMPARE(notice->action()->text(), QStringLiteral("知道了"));
      screenshot(QStringLiteral("notice"));
    }
  }

  void theNoticeDialogsAction_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QList<QUrl>>("opened");
    QTest::newRow("the action with an address")
        << QStringLiteral("https://orvan.example/news") << QStringLiteral("action")
        << QList<QUrl>{QUrl(QStringLiteral("https://orvan.example/news"))};
    QTest::newRow("the action without an address")
        << QString() << QStringLiteral("action") << QList<QUrl>{};
    QTest::newRow("outside the dialog") << QStringLiteral("https://orvan.example/news")
                                        << QStringLiteral("outside") << QList<QUrl>{};
    QTest::newRow("on the dialog's text")
        << QStringLiteral("https://orvan.example/news") << QStringLiteral("card") << QList<QUrl>{};
  }

  void theNoticeDialogsAction() {
    QFETCH(QString, url);
    QFETCH(QString, click);
    QFETCH(QList<QUrl>, opened);
    NoticeDialog* notice =
        NoticeDialog::open(&window_,
                           {{QStringLiteral("title"), QStringLiteral("Maintenance")},
                            {QStringLiteral("button"), QStringLiteral("Read more")},
                            {QStringLiteral("url"), url}},
                           1.0);
    QCOMPARE(notice->content(), QString());  // no "text": shown empty
    QSignalSpy closed(notice, &NoticeDialog::closed);
    if (click == u"action") {
      QTest::mouseClick(notice->action(), Qt::LeftButton);
    } else if (click == u"outside") {
      QTest::mouseClick(notice, Qt::LeftButton, {}, QPoint(5, 5));
    } else {
      QTest::mouseClick(notice->card(), Qt::LeftButton, {}, QPoint(30, 30));
    }
    QCOMPARE(closed.size(), click == u"card" ? 0 : 1);
    QCOMPARE(browser_.opened, opened);
  }

  void everyStateAsThePageShowsIt_data() {
    QTest::addColumn<VpnState>("state");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QColor>("textColor");
    QTest::addColumn<QColor>("discColor");
    QTest::addColumn<ConnectButton::Symbol>("symbol");
    const QColor grey(158, 158, 158);
    QTest::newRow("connected") << VpnState::connected << QStringLiteral("已连接")
                               << QStringLiteral("Connected") << Global::mainColor
                               << QColor(70, 70, 96) << ConnectButton::Symbol::pause;
    QTest::newRow("connecting") << VpnState::connecting << QStringLiteral("连接中")
                                << QStringLiteral("Connecting") << grey << Global::brightColor
                                << ConnectButton::Symbol::countdown;
    QTest::newRow("disconnected") << VpnState::disconnected << QStringLiteral("未连接")
                                  << QStringLiteral("Disconnected") << grey << Global::brightColor
                                  << ConnectButton::Symbol::power;
    QTest::newRow("disconnecting")
        << VpnState::disconnecting << QStringLiteral("正在断开") << QStringLiteral("Disconnecting")
        << grey << Global::brightColor << ConnectButton::Symbol::power;
    QTest::newRow("error") << VpnState::error << QStringLiteral("出错了") << QStringLiteral("Wrong")
                           << grey << QColor(244, 67, 54) << ConnectButton::Symbol::power;
  }

  // The page reads the state machine's fields only: each state is set here directly.
  void everyStateAsThePageShowsIt() {
    QFETCH(VpnState, state);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    QFETCH(QColor, textColor);
    QFETCH(QColor, discColor);
    QFETCH(ConnectButton::Symbol, symbol);
    Profile::promotion = {{QStringLiteral("url"), QStringLiteral("https://orvan.example/promo")}};
    Profile::viewCode = QStringLiteral("us");
    Profile::viewName = QStringLiteral("美国");
    Global::_vpnState = state;
    Global::connectCountdown = 2;
    HomePage& page = createPage();
    QSignalSpy areaListRequests(&page, &HomePage::areaListRequested);
    const bool connected = state == VpnState::connected;
    const bool disconnected = state == VpnState::disconnected;

    for (const auto& [locale, text, refusal] :
         {std::tuple{zhLocale, chinese, QStringLiteral("请先断开连接")},
          std::tuple{enLocale, english, QStringLiteral("Need disconnect the VPN")}}) {
      Global::appLocale = locale;
      page.build();
      QCOMPARE(page.stateText()->text(), text);
      QCOMPARE(page.stateText()->palette().color(QPalette::WindowText), textColor);
      QCOMPARE(page.stateText()->font().pixelSize(), 18);
      QCOMPARE(page.connectButton()->discColor(), discColor);
      QCOMPARE(page.connectButton()->symbol(), symbol);
      QCOMPARE(page.connectButton()->text(),
               state == VpnState::connecting ? QStringLiteral("2") : QString());
      QCOMPARE(page.connectButton()->ringsShown(), !connected);
      // The glow runs only while connected; otherwise it asks for no frames.
      QCOMPARE(page.connectButton()->glow().isRunning(), connected);
      QCOMPARE(page.promotionTile()->isVisible(), connected);
      QCOMPARE(page.areaRow()->shownName(), QStringLiteral("美国"));
      QCOMPARE(page.areaRow()->item().image, QStringLiteral("assets/us.jpg"));

      // The area row and its trailing icon: the list only while disconnected.
      const int before = static_cast<int>(areaListRequests.size());
      QTest::mouseClick(page.areaRow(), Qt::LeftButton, {}, QPoint(20, 20));
      QCOMPARE(takeToast(), disconnected ? QString() : refusal);
      QTest::mouseClick(page.areaRow()->iconButton(), Qt::LeftButton);
      QCOMPARE(takeToast(), disconnected ? QString() : refusal);
      QCOMPARE(areaListRequests.size(), before + (disconnected ? 2 : 0));
    }
    if (connected) {
      QCOMPARE(page.promotionTile()->text(), QStringLiteral("Website navigation"));
      QCOMPARE(page.promotionTile()->geometry(), QRect(0, page.height() - 56, page.width(), 56));
      QTest::mouseClick(page.promotionTile(), Qt::LeftButton);
      QCOMPARE(browser_.opened, QList<QUrl>{QUrl(QStringLiteral("https://orvan.example/promo"))});
    }
  }

  void thePromotionTileNeedsAnAddress_data() {
    QTest::addColumn<QJsonObject>("promotion");
    QTest::newRow("no url") << QJsonObject{};
    QTest::newRow("an empty url") << QJsonObject{{QStringLiteral("url"), QString()}};
    QTest::newRow("a url that is no text") << QJsonObject{{QStringLiteral("url"), 7}};
  }

  void thePromotionTileNeedsAnAddress() {
    QFETCH(QJsonObject, promotion);
    Profile::promotion = promotion;
    Global::_vpnState = VpnState::connected;
    HomePage& page = createPage();
    QVERIFY(page.promotionTile()->isHidden());
  }

  void sizesFollowTheHeightRatio_data() {
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("stateText");
    QTest::addColumn<int>("timeText");
    QTest::addColumn<int>("picture");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("gap");
    QTest::newRow("1") << 1.0 << 300 << 18 << 30 << 44 << 64 << 40;
    QTest::newRow("0.5") << 0.5 << 150 << 9 << 15 << 22 << 32 << 20;
  }

  void sizesFollowTheHeightRatio() {
    QFETCH(double, ratio);
    QFETCH(int, control);
    QFETCH(int, stateText);
    QFETCH(int, timeText);
    QFETCH(int, picture);
    QFETCH(int, row);
    QFETCH(int, gap);
    HomePage& page = createPage();
    Profile::heightRatio = ratio;
    page.build();
    QApplication::processEvents();
    QCOMPARE(page.connectButton()->size(), QSize(control, control));
    QCOMPARE(page.stateText()->font().pixelSize(), stateText);
    QCOMPARE(page.timeText()->font().pixelSize(), timeText);
    const QList<QWidget*> parts =
        page.areaRow()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(std::any_of(parts.begin(), parts.end(),
                        [&](QWidget* part) { return part->size() == QSize(picture, picture); }));
    // Nested layouts settle over a few turns of the event loop.
    QTRY_COMPARE(page.areaRow()->height(), row);
    QCOMPARE(page.stateText()->y() - page.areaRow()->geometry().bottom() - 1, gap);
    // The click reaches as far as the outer ring, not into the corners.
    const QPoint centre = page.connectButton()->rect().center();
    QSignalSpy clicks(page.connectButton(), &QAbstractButton::clicked);
    Profile::deviceId.clear();  // the click is refused before anything is sent
    QTest::mouseClick(page.connectButton(), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(clicks.size(), 0);
    QTest::mouseClick(page.connectButton(), Qt::LeftButton, {},
                      centre + QPoint(static_cast<int>(115 * ratio), 0));
    QCOMPARE(clicks.size(), 1);
  }

  // While connected the page shows what goes through the engine: the rates of the last
  // second and this session's totals, up and down told apart, refreshed once a second while
  // someone can see them.
  void theTrafficShownIsWhatWentThroughTheEngine() {
    constexpr quint64 kilobyte = 1024;
    constexpr quint64 upChunk = 256 * kilobyte;
    constexpr quint64 downChunk = 768 * kilobyte;
    constexpr quint64 heads = kilobyte;  // a request's or a reply's head, at most
    awaitTask(HttpRequest::requestAppInit());
    HomePage& page = createPage();
    QVERIFY(page.rateText()->isHidden());
    QVERIFY(page.totalText()->isHidden());
    const QRect control = page.connectButton()->geometry();
    ConnectButton& button = *page.connectButton();
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 10000);
    QTRY_COMPARE(page.totalText()->text(), QStringLiteral("This session  ↑ 0 B  ↓ 0 B"));
    QCOMPARE(page.rateText()->text(), QStringLiteral("↑ 0 B/s  ↓ 0 B/s"));
    QVERIFY(page.rateText()->isVisible());
    QVERIFY(page.totalText()->isVisible());
    QCOMPARE(page.connectButton()->geometry(), control);  // the lines kept their place

    // Four exchanges with the origin, less than a second apart, so that every second of the
    // engine's sampling between the first and the last holds one or two of them.
    quint64 mostUp = 0;
    quint64 mostDown = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
      mostUp = std::max(mostUp, Global::traffic.upRate);
      mostDown = std::max(mostDown, Global::traffic.downRate);
    });
    sampler.start(20);
    TrafficOrigin origin;
    for (int exchange = 0; exchange < 4; ++exchange) {
      if (exchange > 0) {
        QTest::qWait(700);
      }
      QVERIFY(origin.exchange(upChunk, downChunk));
    }
    QTRY_COMPARE_WITH_TIMEOUT(page.totalText()->text(),
                              QStringLiteral("This session  ↑ 1.0 MB  ↓ 3.0 MB"), 3000);
    QVERIFY(Global::traffic.upTotal >= 4 * upChunk);
    QVERIFY(Global::traffic.upTotal <= 4 * (upChunk + heads));
    QVERIFY(Global::traffic.downTotal >= 4 * downChunk);
    QVERIFY(Global::traffic.downTotal <= 4 * (downChunk + heads));
    screenshotsInBothLanguages(QStringLiteral("connected-traffic"));
    Global::appLocale = enLocale;
    page.build();
    // Once the exchanges are over the rates fall back to nothing; the totals stay.
    QTRY_COMPARE_WITH_TIMEOUT(page.rateText()->text(), QStringLiteral("↑ 0 B/s  ↓ 0 B/s"), 5000);
    sampler.stop();
    QVERIFY2(mostUp > 0 && mostUp <= 2 * (upChunk + heads), qPrintable(QString::number(mostUp)));
    QVERIFY2(mostDown > 0 && mostDown <= 2 * (downChunk + heads),
             qPrintable(QString::number(mostDown)));
    QCOMPARE(page.totalText()->text(), QStringLiteral("This session  ↑ 1.0 MB  ↓ 3.0 MB"));

    // Closed to the tray, with no tray icon to show a tooltip: nobody sees a figure, and the
    // timer rests; shown again, the page has the figures of now at once.
    window_.hide();
    QVERIFY(!Global::connectedTimer->isActive());
    Global::connectedTime = QStringLiteral("00.00.00");
    window_.show();
    QVERIFY(Global::connectedTimer->isActive());
    QTRY_VERIFY(page.timeText()->text() != QStringLiteral("00.00.00"));

    // Disconnected: no figures, and no timer at all.
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 5000);
    QVERIFY(!Global::connectedTimer);
    QVERIFY(page.rateText()->isHidden());
    QVERIFY(page.totalText()->isHidden());
  }

  // From the click on, while the backend and the engine are still at work, the control
  // shows that a connect is under way, and a second click starts nothing.
  void theControlShowsAConnectUnderWayFromTheClickOn() {
    awaitTask(HttpRequest::requestAppInit());
    backend_->setFault(
        0, QJsonObject{{QStringLiteral("path"), QStringLiteral("/app/sec/fetch_service")},
                       {QStringLiteral("mode"), QStringLiteral("slow")},
                       {QStringLiteral("delay_ms"), 1000}});
    HomePage& page = createPage();
    ConnectButton& button = *page.connectButton();
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(page.stateText()->text(), QStringLiteral("Connecting"), 500);
    QCOMPARE(button.symbol(), ConnectButton::Symbol::countdown);
    QCOMPARE(Global::_vpnState, VpnState::disconnected);  // the backend has not answered

    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 10000);
    QCOMPARE(backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service")).size(), 1);
  }

  void connectingAndDisconnectingThroughTheControl() {
    awaitTask(HttpRequest::requestAppInit());
    QVERIFY(!Profile::promotion.isEmpty());
    HomePage& page = createPage();
    screenshotsInBothLanguages(QStringLiteral("disconnected"));

    Global::appLocale = zhLocale;
    page.build();
    ConnectButton& button = *page.connectButton();
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());

    // Connecting: the first area is chosen and the countdown counts.
    QTRY_COMPARE_WITH_TIMEOUT(page.stateText()->text(), QStringLiteral("连接中"), 10000);
    QCOMPARE(button.symbol(), ConnectButton::Symbol::countdown);
    QVERIFY(QStringList({QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")})
                .contains(button.text()));
    QCOMPARE(page.areaRow()->shownName(), QStringLiteral("日本"));
    QCOMPARE(page.areaRow()->item().image, QStringLiteral("assets/jp.jpg"));
    QVERIFY(!button.glow().isRunning());
    screenshotsInBothLanguages(QStringLiteral("connecting"));

    // Connected: the look, the glow and the clock.
    QTRY_COMPARE_WITH_TIMEOUT(page.stateText()->text(), QStringLiteral("Connected"), 5000);
    QCOMPARE(page.stateText()->palette().color(QPalette::WindowText), Global::mainColor);
    QCOMPARE(button.symbol(), ConnectButton::Symbol::pause);
    QCOMPARE(button.discColor(), QColor(70, 70, 96));
    QVERIFY(!button.ringsShown());
    QVERIFY(page.promotionTile()->isVisible());
    const PulsingGlow* glow = &button.glow();
    QVERIFY(glow->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(page.timeText()->text() != QStringLiteral("00.00.00"), 5000);
    QCOMPARE(page.timeText()->text(), Global::connectedTime);

    // The glow is drawn and moves: a point between the disc and the glow's reach changes.
    const QPoint inGlow = button.mapTo(&window_, button.rect().center() + QPoint(0, 60 + 45));
    const QColor first = pixelAt(inGlow);
    QTRY_VERIFY_WITH_TIMEOUT(pixelAt(inGlow) != first, 5000);

    // Rebuilds (by hand and by the clock) keep the running glow where it is.
    const qint64 before = glow->elapsedMs();
    page.build();
    QCOMPARE(&button.glow(), glow);
    QVERIFY(glow->isRunning());
    QVERIFY(glow->elapsedMs() >= before);
    // Two ticks of the clock, each a rebuild. The glow's time runs on through every loop,
    // so a restart or a rewind by either rebuild would show as time going backwards; it is
    // sampled all along rather than compared with the wall clock, which a busy machine
    // stretches.
    qint64 last = glow->elapsedMs();
    for (int tick = 0; tick < 2; ++tick) {
      const QString shownTime = page.timeText()->text();
      const QDeadlineTimer deadline(5000);
      while (page.timeText()->text() == shownTime && !deadline.hasExpired()) {
        QTest::qWait(10);
        const qint64 now = glow->elapsedMs();
        QVERIFY2(now >= last, qPrintable(QStringLiteral("%1 then %2").arg(last).arg(now)));
        last = now;
      }
      QVERIFY(page.timeText()->text() != shownTime);
    }
    QCOMPARE(page.connectButton(), &button);
    QVERIFY(glow->isRunning());
    QVERIFY(glow->elapsedMs() > before);
    // Shot while the discs are well out and still bright.
    QTRY_VERIFY_WITH_TIMEOUT(glow->positionInCycleMs() > 300 && glow->positionInCycleMs() < 800,
                             5000);
    screenshotsInBothLanguages(QStringLiteral("connected"));

    // A hidden window (closed to the tray) holds the glow still; showing it lets it go on.
    window_.hide();
    QTRY_VERIFY(!glow->isRunning());
    QVERIFY(glow->isActive());
    const qint64 held = glow->elapsedMs();
    QTest::qWait(200);
    QCOMPARE(glow->elapsedMs(), held);
    window_.show();
    QTRY_VERIFY(glow->isRunning());

    // The area list is refused while connected.
    QTest::mouseClick(page.areaRow(), Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(takeToast(), QStringLiteral("Need disconnect the VPN"));

    // Disconnect: back to the prompt, the clock at zero, the glow stopped.
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(page.stateText()->text(), QStringLiteral("Disconnected"), 5000);
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
    QVERIFY(!glow->isRunning());
    QVERIFY(!glow->isActive());
    QCOMPARE(page.timeText()->text(), QStringLiteral("00.00.00"));
    QCOMPARE(page.areaRow()->shownName(), QStringLiteral("Select area"));
    QCOMPARE(page.areaRow()->item().image, QStringLiteral("assets/location.png"));
    QVERIFY(button.ringsShown());
    QVERIFY(page.promotionTile()->isHidden());
    QCOMPARE(backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service")).size(), 1);
  }
};

QTEST_MAIN(HomePageTest)
#include "home_page_test.moc"
