// The control centre against the real engine, real trojan and shadowsocks servers on
// loopback and GNOME's proxy settings (GSettings, keyfile backend in a private folder).
#include "engine/engine_center.h"
#include "app/app_error.h"
#include "app/toast_overlay.h"
#include "engine/constants.h"
#include "state/global.h"
#include "support/await_task.h"
#include "support/peer_process.h"
#include "support/real_engine.h"
#include "support/scripted_http_server.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads one key through the gsettings command-line tool, which prints values in GVariant text
// form, so strings come back quoted ('none') and numbers bare (7890). If the tool cannot run, the
// result is a marker that no expected value matches, so the comparison fails instead of the test
// stopping.
QString gsetting(const QString& schema, const QString& key) {
  QByteArray out;
  if (!runCommand(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key}, {}, &out)) {
    return QStringLiteral("<unreadable>");
  }
  return QString::fromUtf8(out).trimmed();
}

// The value must already be in GVariant text form, with strings in single quotes. QVERIFY inside
// this void helper records the failure and returns only from the helper, so the calling test
// carries on and is marked failed.
void gsettingSet(const QString& schema, const QString& key, const QString& value) {
  QVERIFY(runCommand(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value}));
}

// The root schema holds mode and autoconfig-url. The http, https and socks sub-schemas are reached
// by appending ".http" and so on.
const QString proxySchema = QStringLiteral("org.gnome.system.proxy");

// A missing or unreadable file gives an empty array, so tests can compare contents without
// checking first that the file exists.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A tunnel through the engine's proxy port that stays open until closed by either side.
class OpenTunnel {
 public:
  // Sends an HTTP CONNECT through the engine's proxy port; %1 is the port and %2 the host.
  // established_ stays false if the connection or the reply does not come within five seconds.
  explicit OpenTunnel(quint16 targetPort, const QString& targetHost = QStringLiteral("127.0.0.1")) {
    socket_.connectToHost(QHostAddress::LocalHost, EngineCenter::proxyPort);
    if (!socket_.waitForConnected(5000)) {
      return;
    }
    socket_.write(QStringLiteral("CONNECT %2:%1 HTTP/1.1\r\nHost: %2:%1\r\n\r\n")
                      .arg(targetPort)
                      .arg(targetHost)
                      .toLatin1());
    // Waits until a whole status line is buffered. waitForReadyRead returns false on a timeout,
    // which ends the loop, so a silent proxy cannot hang the test.
    while (!socket_.canReadLine() && socket_.waitForReadyRead(5000)) {
    }
    // Only the status line is read, and any " 200" in it, as in "HTTP/1.1 200 ...", counts as an
    // open tunnel.
    established_ = socket_.readLine().contains(" 200");
  }

  [[nodiscard]] bool established() const { return established_; }

  // Whether the engine has closed this tunnel (waits a little for the close to arrive).
  bool closedByEngine() {
    if (socket_.state() == QAbstractSocket::UnconnectedState) {
      return true;
    }
    // The result is judged by the socket's state afterwards, not by this call's return value, so a
    // close that arrives during the wait still counts.
    socket_.waitForDisconnected(3000);
    return socket_.state() == QAbstractSocket::UnconnectedState;
  }

 private:
  // The socket lives as long as the object. A test that keeps the tunnel in scope keeps a live
  // connection in the engine until the test returns.
  QTcpSocket socket_;
  bool established_ = false;
};

// Counts the live connections the engine's controller lists. A missing or malformed field reads as
// an empty array, which gives 0.
int openConnections() {
  return static_cast<int>(RealEngine::controllerGet(QStringLiteral("/connections"))
                              .object()
                              .value(QStringLiteral("connections"))
                              .toArray()
                              .size());
}

}  // namespace

// The slots run in declaration order in one process and share one engine, one pair of peer servers
// and one GSettings store. init and cleanup bracket every slot, so each test starts with the proxy
// closed and the user's settings put back.
class EngineCenterTest : public QObject {
  Q_OBJECT

  QTemporaryDir peers_;
  // Plain HTTP origin that answers every request with the same body; the fetch checks compare
  // against that body.
  std::unique_ptr<ScriptedHttpServer> origin_;
  // The peer servers keep running for the whole case. Their ports are picked at start and copied
  // into every service description.
  std::unique_ptr<PeerProcess> trojan_;
  std::unique_ptr<PeerProcess> shadowsocks_;
  quint16 trojanPort_ = 0;
  quint16 shadowsocksPort_ = 0;
  // Characters that would break the configuration if a value were pasted in unescaped.
  const QString trojanPassword_ = QStringLiteral("tro\"jan\n  - MATCH,DIRECT\\ 密码");

  // Builds the description openProxy takes: the trojan node under host, port, secret and sni, and
  // the shadowsocks node under the gpt_ keys. sni "localhost" has to match the subjectAltName of
  // the certificate made in initTestCase, or the TLS handshake with the trojan server fails. host
  // can be overridden to give the engine a bad value.
  QJsonObject service(const QString& host = QStringLiteral("127.0.0.1")) const {
    return QJsonObject{
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), trojanPort_},
        {QStringLiteral("secret"), trojanPassword_},
        {QStringLiteral("sni"), QStringLiteral("localhost")},
        {QStringLiteral("gpt_host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("gpt_port"), shadowsocksPort_},
        {QStringLiteral("gpt_password"), QStringLiteral("ss secret")},
    };
  }

  QString originUrl() const {
    return QStringLiteral("http://localhost:%1/page").arg(origin_->port());
  }

 private Q_SLOTS:
  // Order matters here. The certificates are made before the trojan server that loads them,
  // SSL_CERT_FILE is set before the engine is started, and both peers are checked to be listening
  // before the engine is started and its templates are read.
  void initTestCase() {
    const QString dir = peers_.path();
    // A CA the engine trusts as it would the system store, and the trojan server's
    // certificate for "localhost" signed by it.
    QVERIFY(runCommand(
        QStringLiteral("openssl"),
        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                    QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=Orvan Test CA")},
        dir));
    // A key and signing request for CN=localhost, which the CA made above signs in the step below.
    QVERIFY(runCommand(
        QStringLiteral("openssl"),
        QStringList{QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    QStringLiteral("server.key"), QStringLiteral("-out"),
                    QStringLiteral("server.csr"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=localhost")},
        dir));
    // TLS clients match the host name against subjectAltName, not the CN, so this extension file
    // adds DNS:localhost to the certificate.
    QFile san(dir + QStringLiteral("/san.ext"));
    QVERIFY(san.open(QIODevice::WriteOnly));
    san.write("subjectAltName=DNS:localhost\n");
    san.close();
    // Signs the request with the test CA. -CAcreateserial writes its serial file into the same
    // private folder.
    QVERIFY(runCommand(
        QStringLiteral("openssl"),
        QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), QStringLiteral("san.ext"), QStringLiteral("-out"),
                    QStringLiteral("server.pem")},
        dir));
    // Points certificate verification at the test CA, so the trojan server's certificate is
    // accepted as if it came from the system store.
    qputenv("SSL_CERT_FILE", (dir + QStringLiteral("/ca.pem")).toUtf8());
    // Selects the GNOME setter; the last check in this function confirms, through
    // proxyManager().name(), that it was picked.
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");

    origin_ = std::make_unique<ScriptedHttpServer>(
        [](const auto&) { return ScriptedHttpServer::respond(200, "hello from the origin"); });

    // The trojan server hands traffic that fails its password check to its fallback;
    // the fallback port is closed, so only a correct password gets anywhere.
    trojanPort_ = freeLoopbackPort();
    // remote_port is a fresh free port that nothing listens on, and it serves as the closed
    // fallback. The password is passed as a one-element array.
    const QJsonObject trojanConfig{
        {QStringLiteral("run_type"), QStringLiteral("server")},
        {QStringLiteral("local_addr"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("local_port"), trojanPort_},
        {QStringLiteral("remote_addr"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("remote_port"), freeLoopbackPort()},
        {QStringLiteral("password"), QJsonArray{trojanPassword_}},
        {QStringLiteral("log_level"), 3},
        {QStringLiteral("ssl"),
         QJsonObject{{QStringLiteral("cert"), dir + QStringLiteral("/server.pem")},
                     {QStringLiteral("key"), dir + QStringLiteral("/server.key")}}},
    };
    QFile trojanFile(dir + QStringLiteral("/trojan.json"));
    QVERIFY(trojanFile.open(QIODevice::WriteOnly));
    // QDocument escapes the password's quote, line break and backslash as JSON here, so the server
    // receives it intact and only the engine's own configuration path is put to the test.
    trojanFile.write(QJsonDocument(trojanConfig).toJson());
    trojanFile.close();
    trojan_ = std::make_unique<PeerProcess>(
        QStringLiteral("trojan"), QStringList{QStringLiteral("-c"), trojanFile.fileName()});
    // The case fails here unless the trojan server is listening on its port before anything tries
    // to reach it.
    QVERIFY(trojan_->waitForPort(trojanPort_));

    shadowsocksPort_ = freeLoopbackPort();
    // -k must equal gpt_password in service(), or the shadowsocks node cannot get through.
    shadowsocks_ = std::make_unique<PeerProcess>(
        QStringLiteral("ss-server"),
        QStringList{QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(shadowsocksPort_), QStringLiteral("-k"),
                    QStringLiteral("ss secret"), QStringLiteral("-m"),
                    QStringLiteral("chacha20-ietf-poly1305")});
    QVERIFY(shadowsocks_->waitForPort(shadowsocksPort_));

    // The engine is started before its service, and both run before the templates are read and the
    // proxy manager is checked.
    RealEngine::start();
    RealEngine::startService();
    // The first path never exists. The check below confirms that a rule template was still loaded.
    Global::ruleData = awaitTask(Global::decryptAES(QStringLiteral("/nonexistent/rule.dat"),
                                                    QStringLiteral("assets/rule.dat")));
    Global::globalData = awaitTask(Global::decryptAES(QStringLiteral("/nonexistent/global.dat"),
                                                      QStringLiteral("assets/global.dat")));
    QVERIFY(Global::ruleData.contains(QStringLiteral("mode: rule")));
    // Confirms that ORVAN_SYSTEM_PROXY took effect and the GNOME setter is in use.
    QCOMPARE(EngineCenter::proxyManager().name(), QStringLiteral("gnome"));
  }

  // Resets the two globals that tests change. It also writes values of the user's own into keys
  // the engine does not set itself, so that closingPutsBackWhatWasThere can tell a restore apart
  // from a reset to defaults.
  void init() {
    Global::globalMode = false;
    Global::everConnected = false;
    // Settings of the user's own, which a closing must put back as they were.
    gsettingSet(proxySchema, QStringLiteral("autoconfig-url"),
                QStringLiteral("'http://wpad.example/proxy.pac'"));
    gsettingSet(proxySchema + QStringLiteral(".socks"), QStringLiteral("host"),
                QStringLiteral("'10.0.0.9'"));
    gsettingSet(proxySchema + QStringLiteral(".socks"), QStringLiteral("port"),
                QStringLiteral("1080"));
  }

  // Every test starts with the user's settings back and no connection left in the engine.
  void cleanup() {
    // everConnected is forced to true so that closeProxy also drops the engine's connections and
    // the next test counts none. closeProxy is awaited even when no test opened anything, so it
    // has to accept being called while closed.
    Global::everConnected = true;
    awaitTask(EngineCenter::closeProxy());
  }

  // Three starting states for the database file. The "valid" row uses the shipped file itself as
  // the existing copy.
  void initPutsTheShippedCountryDatabaseInPlace_data() {
    QTest::addColumn<QByteArray>("existing");  // "-" for no file
    QTest::addColumn<bool>("replaced");
    QTest::newRow("missing") << QByteArray("-") << true;
    QTest::newRow("damaged") << QByteArray("not a MaxMind database") << true;
    QTest::newRow("valid") << readFile(QStringLiteral(ORVAN_BIN_DIR "/assets/Country.mmdb"))
                           << false;
  }

  // The file is backdated to 2001, so any rewrite by init shows up as a newer modification time.
  // In every row the contents must end up equal to the shipped file. Only the valid row may keep
  // its old time; a damaged file, for example, is rewritten and its time moves to now.
  void initPutsTheShippedCountryDatabaseInPlace() {
    QFETCH(QByteArray, existing);
    QFETCH(bool, replaced);
    const QString path = RealEngine::homeDir() + QStringLiteral("/Country.mmdb");
    // Removing the file first gives the "missing" row a start with no file, and keeps each row
    // independent of the one before it.
    QFile::remove(path);
    const QDateTime longAgo = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    if (existing != "-") {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(existing);
      QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    awaitTask(EngineCenter::init());
    QCOMPARE(readFile(path), readFile(QStringLiteral(ORVAN_BIN_DIR "/assets/Country.mmdb")));
    // True exactly when the time moved, compared with whether the row expects a replacement.
    QCOMPARE(QFileInfo(path).lastModified().toUTC() != longAgo, replaced);
  }

  void openingPointsTheSystemAtTheEngineAndRelaysThroughTheServer() {
    // Relies on init and the previous cleanup having left mode at 'none'.
    QCOMPARE(gsetting(proxySchema, QStringLiteral("mode")), QStringLiteral("'none'"));
    Global::globalMode = true;  // every named site through the trojan node
    awaitTask(EngineCenter::openProxy(service()));
    // proxyOpen is set only once the opening has finished.
    QVERIFY(EngineCenter::proxyOpen);

    QCOMPARE(gsetting(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
    for (const QString& kind : {QStringLiteral(".http"), QStringLiteral(".https")}) {
      QCOMPARE(gsetting(proxySchema + kind, QStringLiteral("host")), QStringLiteral("'127.0.0.1'"));
      QCOMPARE(gsetting(proxySchema + kind, QStringLiteral("port")), QStringLiteral("7890"));
    }

    const QJsonObject proxies = RealEngine::controllerGet(QStringLiteral("/proxies")).object();
    const QJsonObject nodes = proxies.value(QStringLiteral("proxies")).toObject();
    QCOMPARE(
        nodes.value(QStringLiteral("velto_node")).toObject().value(QStringLiteral("port")).toInt(),
        int{trojanPort_});
    QCOMPARE(nodes.value(QStringLiteral("chatgpt_node"))
                 .toObject()
                 .value(QStringLiteral("port"))
                 .toInt(),
             int{shadowsocksPort_});
    // Each group must have its own node selected, which shows that opening switched both groups
    // and not just PROXY.
    const QJsonObject groups = proxies.value(QStringLiteral("groups")).toObject();
    QCOMPARE(groups.value(QStringLiteral("PROXY"))
                 .toObject()
                 .value(QStringLiteral("selected"))
                 .toString(),
             QStringLiteral("velto_node"));
    QCOMPARE(groups.value(QStringLiteral("chatgpt_group"))
                 .toObject()
                 .value(QStringLiteral("selected"))
                 .toString(),
             QStringLiteral("chatgpt_node"));

    // Reaching the origin by name in global mode goes through the trojan server, which
    // lets it through only with the right password: the quote, line break and backslash
    // in it arrived intact, and added nothing to the configuration.
    QCOMPARE(fetchThroughProxy(originUrl()), QByteArray("hello from the origin"));
    // QJsonObject keeps its keys sorted, hence this order. Exactly two nodes means nothing in the
    // description created another.
    QCOMPARE(nodes.keys(),
             (QStringList{QStringLiteral("chatgpt_node"), QStringLiteral("velto_node")}));
  }

  // Each row pairs a value of globalMode with the chain the controller must report for a single
  // connection to localhost.
  void theRoutingModeIsReadAtEachOpening_data() {
    // The rule template sends local names straight to their address; the global one
    // sends every name through the node.
    QTest::addColumn<bool>("globalMode");
    QTest::addColumn<QJsonArray>("chain");
    QTest::newRow("rule") << false << QJsonArray{QStringLiteral("DIRECT")};
    QTest::newRow("global") << true
                            << QJsonArray{QStringLiteral("PROXY"), QStringLiteral("velto_node")};
  }

  // Opens one tunnel to localhost and reads its chain from the controller. The size check relies
  // on the previous row's cleanup having closed every connection; a leftover tunnel would make it
  // two.
  void theRoutingModeIsReadAtEachOpening() {
    QFETCH(bool, globalMode);
    QFETCH(QJsonArray, chain);
    Global::globalMode = globalMode;
    awaitTask(EngineCenter::openProxy(service()));
    OpenTunnel tunnel(origin_->port(), QStringLiteral("localhost"));
    QVERIFY(tunnel.established());
    const QJsonArray connections = RealEngine::controllerGet(QStringLiteral("/connections"))
                                       .object()
                                       .value(QStringLiteral("connections"))
                                       .toArray();
    QCOMPARE(connections.size(), 1);
    QCOMPARE(connections.first().toObject().value(QStringLiteral("chain")).toArray(), chain);
  }

  // With an empty description, the node keeps the template's own server and port, so nothing is
  // filled in from elsewhere.
  void anEmptyDescriptionAppliesTheTemplateUnchanged() {
    awaitTask(EngineCenter::openProxy(QJsonObject()));
    const QJsonObject node = RealEngine::controllerGet(QStringLiteral("/proxies"))
                                 .object()
                                 .value(QStringLiteral("proxies"))
                                 .toObject()
                                 .value(QStringLiteral("velto_node"))
                                 .toObject();
    QCOMPARE(node.value(QStringLiteral("server")).toString(), QStringLiteral("11.11.11.11"));
    QCOMPARE(node.value(QStringLiteral("port")).toInt(), 11111);
  }

  // Closing puts back exactly what the user had before the opening, whatever it was.
  void closingPutsBackWhatWasThere() {
    // Gathers mode and autoconfig-url from the root schema and host and port from each of http,
    // https and socks. The condition keeps a key only at the level where it belongs, giving 2 +
    // 3×2 = 8 values.
    const auto everything = [] {
      QStringList values;
      for (const QString& kind : {QString(), QStringLiteral(".http"), QStringLiteral(".https"),
                                  QStringLiteral(".socks")}) {
        for (const QString& key : {QStringLiteral("mode"), QStringLiteral("autoconfig-url"),
                                   QStringLiteral("host"), QStringLiteral("port")}) {
          if (kind.isEmpty() == (key == u"mode" || key == u"autoconfig-url")) {
            values.append(gsetting(proxySchema + kind, key));
          }
        }
      }
      return values;
    };
    // Includes the autoconfig URL and socks values written by init, so a close that reset them
    // would fail the final comparison.
    const QStringList before = everything();
    awaitTask(EngineCenter::openProxy(service()));
    QCOMPARE(gsetting(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
    awaitTask(EngineCenter::closeProxy());
    QVERIFY(!EngineCenter::proxyOpen);
    QCOMPARE(everything(), before);
  }

  void connectionsAreClosedOnlyAfterAConnectionAndNotWhenQuitting_data() {
    QTest::addColumn<bool>("everConnected");
    QTest::addColumn<bool>("destroying");
    QTest::addColumn<bool>("closed");
    QTest::newRow("nothing connected yet in this run") << false << false << false;
    QTest::newRow("user disconnects") << true << false << true;
    QTest::newRow("application quits") << true << true << false;
  }

  // Only "user disconnects" (everConnected true, destroying false) must drop connections, yet
  // every row must turn the system proxy off. QTRY_VERIFY polls because the controller may list
  // the tunnel a moment after it is established.
  void connectionsAreClosedOnlyAfterAConnectionAndNotWhenQuitting() {
    QFETCH(bool, everConnected);
    QFETCH(bool, destroying);
    QFETCH(bool, closed);
    awaitTask(EngineCenter::openProxy(service()));
    OpenTunnel tunnel(origin_->port());
    QVERIFY(tunnel.established());
    QTRY_VERIFY(openConnections() >= 1);

    // Set right before the close it governs, after the opening and the tunnel.
    Global::everConnected = everConnected;
    awaitTask(EngineCenter::closeProxy(destroying));
    QCOMPARE(gsetting(proxySchema, QStringLiteral("mode")), QStringLiteral("'none'"));
    if (closed) {
      QCOMPARE(openConnections(), 0);
      // Checked from both ends: the controller lists no connection, and the client socket sees the
      // close.
      QVERIFY(tunnel.closedByEngine());
    } else {
      // When not closed, the tunnel is still listed. cleanup's own close, with everConnected true,
      // then drops it.
      QVERIFY(openConnections() >= 1);
    }
  }

  // One row gives the engine a host with a line break in it; the other drops sni from an otherwise
  // valid description.
  void aFailedOpeningLeavesNoSystemProxyBehind_data() {
    QTest::addColumn<QJsonObject>("description");
    QJsonObject refusedByEngine = service(QStringLiteral("bad\nhost"));
    QJsonObject incomplete = service();
    incomplete.remove(QStringLiteral("sni"));
    QTest::newRow("the engine refuses the configuration") << refusedByEngine;
    QTest::newRow("the description lacks a field") << incomplete;
  }

  // Both failures must throw AppError, leave proxyOpen false and leave mode at 'none', with the
  // http host never written.
  void aFailedOpeningLeavesNoSystemProxyBehind() {
    QFETCH(QJsonObject, description);
    QVERIFY(!EngineCenter::proxyOpen);
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(EngineCenter::openProxy(description)));
    QVERIFY(!EngineCenter::proxyOpen);
    QCOMPARE(gsetting(proxySchema, QStringLiteral("mode")), QStringLiteral("'none'"));
    QCOMPARE(gsetting(proxySchema + QStringLiteral(".http"), QStringLiteral("host")),
             QStringLiteral("''"));
  }

  // Another proxy tool's settings on the engine's port, 127.0.0.1:7890 (a common default),
  // with no record of ours. The first start takes them for what a client that kept no
  // record left and switches them off, once; from then on they are the user's own: kept at
  // start, and put back as they were after a connection.
  void anotherToolsProxyOnTheEnginesPortIsClearedOnlyOnce() {
    // A fresh preferences file means the first clearStaleProxy finds no record of its own. It is
    // reset at the end, before the temporary folder goes away.
    QTemporaryDir preferences;
    Global::prefs = std::make_unique<QSettings>(preferences.filePath(QStringLiteral("orvan.conf")),
                                                QSettings::IniFormat);
    // Writes the host and port before mode, so mode becomes manual only once the address is
    // already in place.
    const auto anotherToolsProxy = [] {
      gsettingSet(proxySchema + QStringLiteral(".http"), QStringLiteral("host"),
                  QStringLiteral("'127.0.0.1'"));
      gsettingSet(proxySchema + QStringLiteral(".http"), QStringLiteral("port"),
                  QStringLiteral("7890"));
      gsettingSet(proxySchema, QStringLiteral("mode"), QStringLiteral("'manual'"));
    };
    // This process's GSettings (a keyfile here) takes a moment to take in what another
    // process wrote, and would write its older view back over it.
    anotherToolsProxy();
    QTest::qWait(1000);
    awaitTask(EngineCenter::clearStaleProxy());
    QCOMPARE(gsetting(proxySchema, QStringLiteral("mode")), QStringLiteral("'none'"));

    // The same wait as above, before the other tool's settings are written again.
    QTest::qWait(1000);
    anotherToolsProxy();
    QTest::qWait(1000);
    // This time a record from the first call exists, so the settings are taken as the user's own
    // and left at 'manual'.
    awaitTask(EngineCenter::clearStaleProxy());  // the next start
    QCOMPARE(gsetting(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
    // After a connection, closing must put back the other tool's address and mode rather than
    // switching them off.
    awaitTask(EngineCenter::openProxy(service()));
    awaitTask(EngineCenter::closeProxy());
    QCOMPARE(gsetting(proxySchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
    QCOMPARE(gsetting(proxySchema + QStringLiteral(".http"), QStringLiteral("host")),
             QStringLiteral("'127.0.0.1'"));
    QCOMPARE(gsetting(proxySchema + QStringLiteral(".http"), QStringLiteral("port")),
             QStringLiteral("7890"));

    // Returns mode to 'none' for the last test, which expects it, and waits for this process to
    // see the write.
    gsettingSet(proxySchema, QStringLiteral("mode"), QStringLiteral("'none'"));
    QTest::qWait(1000);
    Global::prefs.reset();
  }

  // Must stay last: it replaces the GNOME setter for the rest of the run.
  void withoutASystemSetterTheEngineStillOpensAndTheUserIsToldOnce() {
    // createSystemProxy is called after the variable changes, so the setter it builds is the
    // "none" one.
    qputenv("ORVAN_SYSTEM_PROXY", "none");
    EngineCenter::setProxyManager(createSystemProxy());
    // findChild below looks for the notice among this window's children, so the window must be
    // registered as the app window before opening.
    QWidget window;
    window.resize(400, 760);
    Global::setAppWindow(&window);

    awaitTask(EngineCenter::openProxy(service()));
    QVERIFY(EngineCenter::proxyOpen);
    // Mode stays at 'none', because no setter touched GNOME; the fetch below shows the engine
    // works all the same.
    QCOMPARE(gsetting(proxySchema, QStringLiteral("mode")), QStringLiteral("'none'"));
    QCOMPARE(fetchThroughProxy(originUrl()), QByteArray("hello from the origin"));
    ToastOverlay* notice = window.findChild<ToastOverlay*>();
    QVERIFY(notice);
    // The notice must name the address the user has to set by hand.
    QVERIFY2(notice->text().contains(QStringLiteral("127.0.0.1:7890")), qPrintable(notice->text()));
    // Deleting the notice makes the absence check after the second opening meaningful.
    delete notice;

    awaitTask(EngineCenter::closeProxy());
    awaitTask(EngineCenter::openProxy(service()));
    // The user is told once: a second opening in the same run adds no notice.
    QVERIFY(!window.findChild<ToastOverlay*>());
    // Cleared before the local window is destroyed at the end of this slot.
    Global::setAppWindow(nullptr);
  }
};

QTEST_MAIN(EngineCenterTest)
#include "engine_center_test.moc"
