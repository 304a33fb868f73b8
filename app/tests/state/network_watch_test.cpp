// The connection across a wake from sleep, with the real engine, a real trojan server and a
// site on a far side of the test's own network. A long download whose link went down and
// up is ended by the wake at once, a new fetch goes through and the connection stays on;
// several announcements close together cause one reaction. An engine that no longer
// answers after a wake is given up: the user's proxy settings are back, the state is
// disconnected and a toast in the user's language says why.
//
// The test process runs in a network namespace of its own (so the engine's fixed proxy
// port is its own too), the far side in another; logind is played on the private session's
// bus. Between the client and the engine's controller stands a relay that counts the calls
// and can play an engine that hangs or is gone.
#include "state/network_watch.h"
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "engine/engine_center.h"
#include "support/await_task.h"
#include "support/controller_gate.h"
#include "support/logind_stand_in.h"
#include "support/loopback_service.h"
#include "support/own_network.h"
#include "support/peer_process.h"
#include "support/real_engine.h"
#include "support/test_values.h"
#include "support/toast_reading.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

namespace {

const QString site = QStringLiteral("site.orvan.test");

// How many bytes the engine's open connections to the site have carried down so far.
qint64 downloadedFromSite() {
  const QJsonArray connections = RealEngine::controllerGet(QStringLiteral("/connections"))
                                     .object()
                                     .value(QStringLiteral("connections"))
                                     .toArray();
  qint64 bytes = 0;
  for (const QJsonValue& connection : connections) {
    if (connection[QStringLiteral("host")].toString() == site) {
      bytes += connection[QStringLiteral("download")].toInteger();
    }
  }
  return bytes;
}

// The site: /small is the token; /large is endless and comes at a walking pace from the
// server's side, so the client reads all it gets and notices at once when its connection
// ends (a client that throttles its own reading finds the end only behind what its socket
// still holds).
constexpr char siteProgram[] = R"(import http.server, sys, time
class Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/small":
            body = sys.argv[2].encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(1 << 32))
        self.end_headers()
        while True:
            self.wfile.write(b"x" * 16384)
            time.sleep(0.05)
http.server.ThreadingHTTPServer((sys.argv[1], 80), Site).serve_forever()
)";

// A CA and a certificate for "localhost" signed by it, as the trojan server carries.
bool makeCertificates(const QString& folder) {
  const auto openssl = [&](const QString& arguments) {
    return runCommand(QStringLiteral("openssl"), arguments.split(QLatin1Char(' ')), folder);
  };
  QFile extension(folder + QStringLiteral("/san.ext"));
  if (!extension.open(QIODevice::WriteOnly) ||
      extension.write("subjectAltName=DNS:localhost\n") < 0) {
    return false;
  }
  extension.close();
  const QString key = QStringLiteral("-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes");
  return openssl(QStringLiteral("req -x509 %1 -keyout ca.key -out ca.pem -days 2 -subj /CN=ca")
                     .arg(key)) &&
         openssl(QStringLiteral("req %1 -keyout server.key -out server.csr -subj /CN=localhost")
                     .arg(key)) &&
         openssl(QStringLiteral("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                                "-days 2 -extfile san.ext -out server.pem"));
}

// The system's roots and the test's CA, for the engine's check of the trojan server.
bool trustTestCa(const QString& folder) {
  QFile system(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
  QFile ca(folder + QStringLiteral("/ca.pem"));
  QFile bundle(folder + QStringLiteral("/trusted.pem"));
  if (!ca.open(QIODevice::ReadOnly) || !bundle.open(QIODevice::WriteOnly)) {
    return false;
  }
  if (system.open(QIODevice::ReadOnly)) {
    bundle.write(system.readAll());
  }
  bundle.write(ca.readAll());
  qputenv("SSL_CERT_FILE", bundle.fileName().toUtf8());
  return true;
}

}  // namespace

class NetworkWatchTest : public QObject {
  Q_OBJECT

 public:
  explicit NetworkWatchTest(QString ownNetworkFailure)
      : ownNetworkFailure_(std::move(ownNetworkFailure)) {}

 private:
  QString ownNetworkFailure_;
  QTemporaryDir files_;
  std::unique_ptr<FarNetwork> far_;
  QString farFailure_;
  QByteArray token_ = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  std::unique_ptr<ControllerGate> gate_;
  std::unique_ptr<BackendFixture> fixture_;
  std::unique_ptr<DemoBackend> backend_;
  std::unique_ptr<LogindStandIn> logind_;
  std::unique_ptr<NetworkWatch> watch_;
  QWidget window_;

  // The far side: the site with a small page and a large file, and the trojan server.
  QString startFarSide() {
    if (!ownNetworkFailure_.isEmpty()) {
      return ownNetworkFailure_;
    }
    far_ = std::make_unique<FarNetwork>(QStringList{site});
    if (!far_->failure().isEmpty()) {
      return far_->failure();
    }
    const QString folder = files_.path();
    QFile siteScript(folder + QStringLiteral("/site.py"));
    if (!siteScript.open(QIODevice::WriteOnly) || siteScript.write(siteProgram) < 0) {
      return QStringLiteral("the site's program could not be written");
    }
    siteScript.close();
    const QJsonObject trojan{
        {QStringLiteral("run_type"), QStringLiteral("server")},
        {QStringLiteral("local_addr"), far_->address()},
        {QStringLiteral("local_port"), 443},
        {QStringLiteral("remote_addr"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("remote_port"), 80},
        {QStringLiteral("password"), QJsonArray{QStringLiteral("wake-secret")}},
        {QStringLiteral("log_level"), 1},
        {QStringLiteral("ssl"),
         QJsonObject{{QStringLiteral("cert"), folder + QStringLiteral("/server.pem")},
                     {QStringLiteral("key"), folder + QStringLiteral("/server.key")}}}};
    QFile config(folder + QStringLiteral("/trojan.json"));
    if (!config.open(QIODevice::WriteOnly) || config.write(QJsonDocument(trojan).toJson()) < 0) {
      return QStringLiteral("the trojan configuration could not be written");
    }
    config.close();
    far_->start(QStringLiteral("/usr/bin/python3"),
                {siteScript.fileName(), far_->address(), QString::fromLatin1(token_)});
    far_->start(QStringLiteral("trojan"), {QStringLiteral("-c"), config.fileName()});
    if (!far_->waitForPort(80) || !far_->waitForPort(443)) {
      return QStringLiteral("the site or the trojan server did not start in the far side");
    }
    return {};
  }

  QJsonObject serviceConfig() const {
    const QString host =
        far_ && far_->failure().isEmpty() ? far_->address() : QStringLiteral("127.0.0.1");
    return backendServing(serviceAt(host, 443, 8388, QStringLiteral("wake-secret")));
  }

  void connectThroughTheFarSide() {
    Global::globalMode = true;
    awaitTask(Global::wantProxy());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 5000);
  }

 private Q_SLOTS:
  void initTestCase() {
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");
    qputenv("ORVAN_SLEEP_BUS", "session");
    QVERIFY(files_.isValid());
    QVERIFY(makeCertificates(files_.path()));
    QVERIFY(trustTestCa(files_.path()));
    farFailure_ = startFarSide();

    startEngineWithTemplates([this](const QString& engineAddress) {
      gate_ = std::make_unique<ControllerGate>(engineAddress);
      return gate_->address();
    });
    fixture_ = std::make_unique<BackendFixture>();
    backend_ = fixture_->start(1, serviceConfig());
    QVERIFY(backend_->started());
    window_.resize(420, 760);
    Global::setAppWindow(&window_);
    Global::localizations = &AppLocalizations::english();

    logind_ = std::make_unique<LogindStandIn>();
    QVERIFY(logind_->ready());
    watch_ = std::make_unique<NetworkWatch>();
    QVERIFY(watch_->hearsWake());
  }

  void init() {
    gate_->setMode(ControllerGate::Mode::relaying);
    fixture_->resetProfile({backend_->baseUrl(0)});
    awaitTask(HttpRequest::requestAppInit());
    Profile::viewList = QJsonArray{area("jp", "日本"), area("us", "美国")};
    Profile::viewCode.clear();
    Profile::viewName.clear();
    takeToastText(window_);
    gate_->clearCalls();
  }

  void cleanup() {
    // A failed case may have left the engine playing dead.
    gate_->setMode(ControllerGate::Mode::relaying);
    if (Global::_vpnState == VpnState::connected) {
      awaitTask(Global::wantProxy());
      QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    }
    Profile::language.clear();
    Global::resolveLocale();
  }

  void aWakeEndsTheStaleDownloadAndTheConnectionStaysOn() {
    if (!farFailure_.isEmpty()) {
      QSKIP(qPrintable(farFailure_));
    }
    connectThroughTheFarSide();
    QProcess download;
    download.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    download.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("--proxy"), QStringLiteral("http://127.0.0.1:7890"),
                    QStringLiteral("http://") + site + QStringLiteral("/large")});
    QTRY_VERIFY_WITH_TIMEOUT(downloadedFromSite() > 0, 10000);

    // The machine goes to sleep, its network goes away and comes back on waking. The
    // link's return alone leaves the download hanging on its old tunnel.
    logind_->announce(true);
    QVERIFY(far_->setLinkUp(false));
    QTest::qWait(1000);
    QVERIFY(far_->setLinkUp(true));
    QCOMPARE(download.state(), QProcess::Running);

    // A wake may be announced more than once; each restarts the wait for quiet.
    gate_->clearCalls();
    QElapsedTimer sinceWake;
    sinceWake.start();
    for (int i = 0; i < 3; ++i) {
      logind_->announce(false);
      QTest::qWait(200);
    }
    QTRY_COMPARE_WITH_TIMEOUT(download.state(), QProcess::NotRunning, 10000);
    qInfo(
        "the stale download ended %lld ms after the first wake announcement (settle time %lld "
        "ms)",
        static_cast<long long>(sinceWake.elapsed()),
        static_cast<long long>(NetworkWatch::settleTime.count()));
    QVERIFY2(download.exitCode() != 0, "the endless download finished instead of being cut");

    // Applications reconnect at once: a new fetch goes through the trojan server again,
    // and the connection stays on.
    QCOMPARE(fetchThroughProxy(QStringLiteral("http://") + site + QStringLiteral("/small")),
             token_);
    QCOMPARE(Global::_vpnState, VpnState::connected);
    QVERIFY(EngineCenter::proxyOpen);
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'manual'"));

    // One reaction for the three announcements, also once they have long settled.
    QTest::qWait(static_cast<int>(NetworkWatch::settleTime.count()) + 500);
    QCOMPARE(gate_->count("DELETE /connections"), 1);
    QCOMPARE(gate_->count("DELETE /caches"), 1);
    QCOMPARE(gate_->count("GET /"), 1);
  }

  void aConnectionMadeWhileTheEngineWasAskedIsLeftAlone() {
    // The reaction to a wake waits on an engine that does not answer; meanwhile the user
    // switches off and on again, and the engine answers the new connection. When the old
    // question finally times out, the new connection is not the one it was about.
    connectThroughTheFarSide();
    gate_->setMode(ControllerGate::Mode::silent);
    gate_->clearCalls();
    logind_->announce(false);
    QTRY_COMPARE_WITH_TIMEOUT(gate_->count("DELETE /connections"), 1, 5000);
    gate_->setMode(ControllerGate::Mode::relaying);

    awaitTask(Global::wantProxy());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 5000);
    connectThroughTheFarSide();
    takeToastText(window_);

    // Past the time limits of the question that went unanswered (8 s for a call without
    // a body).
    QTest::qWait(9000);
    QCOMPARE(Global::_vpnState, VpnState::connected);
    QVERIFY(EngineCenter::proxyOpen);
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'manual'"));
    QCOMPARE(takeToastText(window_), QString());
  }

  void anEngineThatNoLongerAnswersIsGivenUp_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("engine");  // a ControllerGate::Mode
    QTest::addColumn<int>("callsTaken");
    QTest::addColumn<QString>("toast");
    QTest::newRow("hanging, in Chinese")
        << QStringLiteral("zh") << static_cast<int>(ControllerGate::Mode::silent) << 1
        << QStringLiteral("网络变化后内核停止响应：加速已关闭，代理设置已恢复。请尝试重启应用。");
    QTest::newRow("gone, in English")
        << QStringLiteral("en") << static_cast<int>(ControllerGate::Mode::gone) << 0
        << QStringLiteral(
               "The engine stopped answering after the network changed: acceleration is off "
               "and the proxy settings are restored. Please restart the app.");
  }

  void anEngineThatNoLongerAnswersIsGivenUp() {
    QFETCH(QString, language);
    QFETCH(int, engine);
    QFETCH(int, callsTaken);
    QFETCH(QString, toast);
    Profile::language = language;
    Global::resolveLocale();
    connectThroughTheFarSide();
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'manual'"));

    gate_->setMode(static_cast<ControllerGate::Mode>(engine));
    gate_->clearCalls();
    logind_->announce(false);
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 15000);
    QCOMPARE(takeToastText(window_), toast);
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'none'"));
    QVERIFY(!EngineCenter::proxyOpen);

    // Given up once: nothing is tried again while the engine stays silent.
    QTest::qWait(static_cast<int>(NetworkWatch::settleTime.count()) + 500);
    QCOMPARE(gate_->count("DELETE /connections"), callsTaken);
  }
};

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread of the test is in it.
  const QString ownNetworkFailure = enterOwnNetwork();
  QApplication application(argc, argv);
  NetworkWatchTest test(ownNetworkFailure);
  return QTest::qExec(&test, argc, argv);
}

#include "network_watch_test.moc"
