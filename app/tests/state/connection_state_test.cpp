// The connection state machine end to end: the toggle through the local stand-in of the
// backend, the real engine and GNOME's proxy settings; the countdown, the give-up, the
// clock, the refusals, and a switch-off with an engine that no longer answers (a relay
// between the client and the controller plays it).
#include "app/my_app.h"
#include "app/window_manager.h"
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "engine/engine_center.h"
#include "platform/method_channel.h"
#include "support/await_task.h"
#include "support/controller_gate.h"
#include "support/loopback_service.h"
#include "support/peer_process.h"
#include "support/real_engine.h"
#include "support/test_values.h"
#include "support/toast_reading.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QMessageBox>
#include <QTest>

namespace {

// A page that notes what the state machine showed at each of its builds.
class RecordingPage : public Page {
 public:
  QList<int> countdowns;
  QList<VpnState> states;
  void build() override {
    countdowns.append(Global::connectCountdown);
    states.append(Global::_vpnState);
  }
};

}  // namespace

class ConnectionStateTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ControllerGate> gate_;
  std::unique_ptr<BackendFixture> fixture_;
  std::unique_ptr<DemoBackend> backend_;
  QWidget window_;
  std::unique_ptr<RecordingPage> page_;

  QJsonObject node(const char* name) {
    return RealEngine::controllerGet(QStringLiteral("/proxies"))
        .object()
        .value(QStringLiteral("proxies"))
        .toObject()
        .value(QString::fromUtf8(name))
        .toObject();
  }

 private Q_SLOTS:
  void initTestCase() {
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");
    startEngineWithTemplates([this](const QString& engineAddress) {
      gate_ = std::make_unique<ControllerGate>(engineAddress);
      return gate_->address();
    });
    fixture_ = std::make_unique<BackendFixture>();
    backend_ = fixture_->start(
        1, backendServing(serviceAt(QStringLiteral("127.0.0.1"), 70000, 65536 + 8388)));
    QVERIFY(backend_->started());
    window_.resize(420, 760);
    Global::setAppWindow(&window_);
    Global::localizations = &AppLocalizations::english();
  }

  void init() {
    fixture_->resetProfile({backend_->baseUrl(0)});
    backend_->clearFaults(0);
    backend_->clearRequests(0);
    Profile::viewList = QJsonArray{area("jp", "日本"), area("us", "美国"), area("sg", "新加坡")};
    Profile::viewCode.clear();
    Profile::viewName.clear();
    page_ = std::make_unique<RecordingPage>();
    Global::currentState = page_.get();
    Global::currentPage = 1;
    awaitTask(HttpRequest::requestAppInit());
    Profile::viewList = QJsonArray{area("jp", "日本"), area("us", "美国"), area("sg", "新加坡")};
    backend_->clearRequests(0);
    takeToastText(window_);
  }

  void cleanup() {
    gate_->setMode(ControllerGate::Mode::relaying);
    if (Global::_vpnState == VpnState::connected) {
      awaitTask(Global::wantProxy());
      QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    }
    Profile::language.clear();
    Global::resolveLocale();
  }

  void connectingPicksTheFirstAreaCountsDownAndDisconnectingForgetsIt() {
    Global::globalMode = true;
    awaitTask(Global::wantProxy());
    QCOMPARE(Profile::viewName, QStringLiteral("日本"));
    QCOMPARE(Profile::viewCode, QStringLiteral("jp"));
    const QJsonArray sent = backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service"));
    QCOMPARE(sent.size(), 1);
    QVERIFY(
        sent[0][QStringLiteral("body")].toString().contains(QStringLiteral("\"area\":\"日本\"")));

    // Port 70000 is applied as its low 16 bits.
    QCOMPARE(node("velto_node").value(QStringLiteral("port")).toInt(), 4464);
    QCOMPARE(node("chatgpt_node").value(QStringLiteral("port")).toInt(), 8388);
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'manual'"));
    QVERIFY(Global::everConnected);

    QCOMPARE(Global::_vpnState, VpnState::connecting);
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 5000);
    // The page saw 3, 2 and 1 while connecting, then connected.
    QList<int> shown;
    for (qsizetype i = 0; i < page_->states.size(); ++i) {
      if (page_->states[i] == VpnState::connecting &&
          (shown.isEmpty() || shown.last() != page_->countdowns[i])) {
        shown.append(page_->countdowns[i]);
      }
    }
    QCOMPARE(shown, (QList<int>{3, 2, 1}));
    QVERIFY(Global::trayNeedsRebuild);
    // The clock runs while someone can see it: here the window, there being no tray icon.
    QVERIFY(!Global::connectedTimer->isActive());
    window_.show();
    QTRY_VERIFY_WITH_TIMEOUT(Global::connectedTime != QStringLiteral("00.00.00"), 3000);
    window_.hide();

    awaitTask(Global::wantProxy());
    QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'none'"));
    QCOMPARE(Profile::viewName, QString());
    QVERIFY(!Global::globalMode);
    QCOMPARE(Global::connectedTime, QStringLiteral("00.00.00"));
    QVERIFY(!Global::connectedTimer);
  }

  // A second click (the control or the tray) while the first connect still waits for the
  // backend and the engine does nothing: one service request, one connect.
  void aClickWhileAConnectIsUnderWayDoesNothing() {
    backend_->setFault(
        0, QJsonObject{{QStringLiteral("path"), QStringLiteral("/app/sec/fetch_service")},
                       {QStringLiteral("mode"), QStringLiteral("slow")},
                       {QStringLiteral("delay_ms"), 300}});
    QCoro::Task<> first = Global::wantProxy();
    QVERIFY(Global::connectRequested);
    awaitTask(Global::wantProxy());
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
    awaitTask(first);
    QCOMPARE(backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service")).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 5000);
  }

  void anErrorAnswerKeepsTheAreaAndStaysDisconnected() {
    backend_->setFault(
        0, QJsonObject{{QStringLiteral("path"), QStringLiteral("/app/sec/fetch_service")},
                       {QStringLiteral("mode"), QStringLiteral("code")},
                       {QStringLiteral("code"), 5},
                       {QStringLiteral("message"), QStringLiteral("线路维护中")}});
    awaitTask(Global::wantProxy());
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
    QCOMPARE(Profile::viewName, QStringLiteral("日本"));
    QCOMPARE(takeToastText(window_), QStringLiteral("线路维护中"));
    QVERIFY(!EngineCenter::proxyOpen);
  }

  void aConnectThatFailsSaysWhyInTheUsersLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("reason");
    QTest::newRow("zh") << QStringLiteral("zh") << QStringLiteral("服务器信息缺少文本“sni”");
    QTest::newRow("en") << QStringLiteral("en")
                        << QStringLiteral("The server description has no text \"sni\"");
  }

  void aConnectThatFailsSaysWhyInTheUsersLanguage() {
    // The backend describes a server without its TLS name: the engine cannot be given it.
    QFETCH(QString, language);
    QFETCH(QString, reason);
    QJsonObject service = serviceAt(QStringLiteral("127.0.0.1"), 18443, 65536 + 8388);
    service.remove(QStringLiteral("sni"));
    backend_->setConfig(backendServing(service));
    Profile::language = language;
    Global::resolveLocale();

    awaitTask(Global::wantProxy());
    QCOMPARE(takeToastText(window_), reason);
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
    QVERIFY(!EngineCenter::proxyOpen);
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'none'"));

    backend_->setConfig(
        backendServing(serviceAt(QStringLiteral("127.0.0.1"), 70000, 65536 + 8388)));
    Profile::language.clear();
    Global::resolveLocale();
  }

  void aSwitchOffWithASilentEngineStillEndsTheConnection_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("toast");
    QTest::newRow("zh") << QStringLiteral("zh")
                        << QStringLiteral(
                               "加速已关闭，但内核未能关闭已有的连接：内核控制器未能及时接收 "
                               "DELETE /connections");
    QTest::newRow("en") << QStringLiteral("en")
                        << QStringLiteral(
                               "Acceleration is off, but the engine did not close its "
                               "open connections: The engine controller did not take "
                               "DELETE /connections in time");
  }

  void aSwitchOffWithASilentEngineStillEndsTheConnection() {
    // The engine takes the call to close its connections and never answers it: the
    // user's settings are back all the same, so the switch-off is done and says so.
    QFETCH(QString, language);
    QFETCH(QString, toast);
    Profile::language = language;
    Global::resolveLocale();
    awaitTask(Global::wantProxy());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 5000);
    takeToastText(window_);

    gate_->setMode(ControllerGate::Mode::silent);
    gate_->clearCalls();
    awaitTask(Global::wantProxy());
    QCOMPARE(gate_->count("DELETE /connections"), 1);
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'none'"));
    QVERIFY(!EngineCenter::proxyOpen);
    QCOMPARE(takeToastText(window_), toast);
    QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    QVERIFY(!Global::connectedTimer);
  }

  void aSessionEndPutsTheProxyBackAndTheStateFollows() {
    // Logging out: the desktop asks the application root to save its data. If the logout
    // is cancelled afterwards, the client must not show a connection that carries nothing.
    awaitTask(Global::wantProxy());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 5000);
    QWidget window;
    WindowManager manager(&window);
    MethodChannel channel(QStringLiteral("platform_channel"));
    {
      MyApp root(manager, channel, [] { return std::make_unique<RecordingPage>(); });
      Q_EMIT manager.windowEvent(QStringLiteral("end-session"));
      QTRY_VERIFY(!EngineCenter::proxyOpen);
      QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'none'"));
      QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    }
    Global::setAppWindow(&window_);
    Global::currentState = page_.get();
  }

  void withoutAreasNothingIsSent() {
    Profile::viewList = QJsonArray();
    awaitTask(Global::wantProxy());
    QCOMPARE(takeToastText(window_), QStringLiteral("No valid server"));
    QCOMPARE(backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service")).size(), 0);
  }

  void withoutADeviceIdentifierTheUserIsToldAndNothingIsSent() {
    Profile::deviceId.clear();
    awaitTask(Global::wantProxy());
    auto* alert = page_->findChild<QMessageBox*>();
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Get device id failed."));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
    alert->buttons().first()->click();
    QCOMPARE(backend_->requests(0).size(), 0);
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
  }

  void quittingWhileTheConnectIsCountingDownStillCleansTheSystemProxy() {
    awaitTask(Global::wantProxy());
    QCOMPARE(Global::_vpnState, VpnState::connecting);
    awaitTask(Global::destroyProxy());
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'none'"));
    QTRY_COMPARE(Global::_vpnState, VpnState::connecting);  // the check runs on until it gives up
    QVERIFY(!EngineCenter::proxyOpen);
  }

  void destroyWhenIdleDoesNothing() {
    Global::_vpnState = VpnState::disconnected;
    EngineCenter::proxyOpen = false;
    awaitTask(EngineCenter::openProxy(QJsonObject()));
    EngineCenter::proxyOpen = false;  // open in the engine, but not as the client sees it
    awaitTask(Global::destroyProxy());
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'manual'"));
    awaitTask(EngineCenter::closeProxy(true));
  }

  void aCheckThatNeverSeesTheProxyOpenGivesUpAfterTenSeconds() {
    EngineCenter::proxyOpen = false;
    Global::_vpnState = VpnState::disconnected;
    Global::checkVPNState(VpnState::connected);
    QCOMPARE(Global::_vpnState, VpnState::connecting);
    QTest::qWait(9000);
    QCOMPARE(Global::_vpnState, VpnState::connecting);
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 5000);
    QCOMPARE(Global::connectCountdown, 1);
  }

  void theConnectedClock_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << qint64{0} << QStringLiteral("00.00.00");
    QTest::newRow("3725 s") << qint64{3725} << QStringLiteral("01.02.05");
    QTest::newRow("a day and a second") << qint64{86401} << QStringLiteral("24.00.01");
    QTest::newRow("100 h") << qint64{360000} << QStringLiteral("100.00.00");
  }

  void theConnectedClock() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(Global::formatConnectedTime(seconds), text);
  }
};

QTEST_MAIN(ConnectionStateTest)
#include "connection_state_test.moc"
