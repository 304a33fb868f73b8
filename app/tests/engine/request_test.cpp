// The controller client: exact status rules and limits against a scripted server, and the
// calls against the real engine's controller.
#include "engine/request.h"
#include "app/app_error.h"
#include "engine/constants.h"
#include "engine/controller_secret.h"
#include "support/await_task.h"
#include "support/real_engine.h"
#include "support/scripted_http_server.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// Slots run in order against one engine started once. The last slot locks the engine's controller
// with a secret, so every slot that calls the real controller without one must come before it.
class RequestTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { RealEngine::start(); }

  void changesSucceedOnlyOnNoContent_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("expected");
    QTest::newRow("204") << 204 << true;
    QTest::newRow("200") << 200 << false;
    QTest::newRow("202") << 202 << false;
  }

  // Every change call counts as success only on 204. A 200 or 202 is an answer, but it yields
  // false rather than an error.
  void changesSucceedOnlyOnNoContent() {
    QFETCH(int, status);
    QFETCH(bool, expected);
    ScriptedHttpServer server(
        [&](const auto&) { return ScriptedHttpServer::respond(status, "{}"); });
    Request request{QUrl(server.baseUrl())};
    QCOMPARE(awaitTask(request.applyConfig(QStringLiteral("mode: rule"))), expected);
    QCOMPARE(awaitTask(request.changeProxy(QStringLiteral("PROXY"), QStringLiteral("velto_node"))),
             expected);
    QCOMPARE(awaitTask(request.closeAllConnections()), expected);
    QCOMPARE(awaitTask(request.forgetUpstreamCaches()), expected);
  }

  void statusesOutsideSuccessAreErrors_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("400") << 400;
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    QTest::newRow("302") << 302;
  }

  // Outside 2xx, a 302 redirect included, both a change call and hello throw rather than return.
  void statusesOutsideSuccessAreErrors() {
    QFETCH(int, status);
    ScriptedHttpServer server(
        [&](const auto&) { return ScriptedHttpServer::respond(status, "{\"message\":\"no\"}"); });
    Request request{QUrl(server.baseUrl())};
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(request.applyConfig(QStringLiteral("x"))));
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(request.hello()));
  }

  void requestsCarryExactlyWhatTheControllerNeeds() {
    ScriptedHttpServer server([](const auto&) { return ScriptedHttpServer::respond(204); });
    Request request{QUrl(server.baseUrl())};
    awaitTask(request.applyConfig(QStringLiteral("mode: rule\n# 规则\n")));
    awaitTask(request.changeProxy(QStringLiteral("chatgpt_group"), QStringLiteral("chatgpt_node")));
    awaitTask(request.closeAllConnections());
    awaitTask(request.forgetUpstreamCaches());

    const auto& seen = server.received();
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen[0].method, QByteArray("PUT"));
    // force=false is part of the exact target the configuration change sends.
    QCOMPARE(seen[0].target, QByteArray("/configs?force=false"));
    QCOMPARE(QJsonDocument::fromJson(seen[0].body).object(),
             QJsonObject({{QStringLiteral("payload"), QStringLiteral("mode: rule\n# 规则\n")}}));
    QCOMPARE(seen[1].method, QByteArray("PUT"));
    QCOMPARE(seen[1].target, QByteArray("/proxies/chatgpt_group"));
    QCOMPARE(QJsonDocument::fromJson(seen[1].body).object(),
             QJsonObject({{QStringLiteral("name"), QStringLiteral("chatgpt_node")}}));
    QCOMPARE(seen[2].method, QByteArray("DELETE"));
    QCOMPARE(seen[2].target, QByteArray("/connections"));
    QCOMPARE(seen[3].method, QByteArray("DELETE"));
    QCOMPARE(seen[3].target, QByteArray("/caches"));
    for (const auto& received : seen) {
      QVERIFY(!received.headers.contains("authorization"));
      QVERIFY(!received.headers.contains("origin"));
      QCOMPARE(received.headers.value("host"),
               QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    }
  }

  void aSilentControllerIsGivenUp() {
    // The server takes every request and never answers: each call ends with an error
    // instead of waiting for ever.
    ScriptedHttpServer server([](const auto&) { return ScriptedHttpServer::silence(); });
    Request request{QUrl(server.baseUrl())};
    try {
      awaitTask(request.applyConfig(QStringLiteral("mode: rule")));
      QFAIL("a silent controller was taken for an answer");
    } catch (const AppError& error) {
      // The request went out, so it is the wait for the answer that ran out.
      QVERIFY2(error.text().contains(QStringLiteral("did not answer")), qPrintable(error.text()));
    }
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(request.hello()));
    // Both requests reached the server, so both failures are timeouts waiting for an answer, not
    // refused connections.
    QCOMPARE(server.received().size(), 2);
  }

  // /traffic gets a JSON body and every other path gets 204. The six calls from the locked client
  // must each carry "Bearer " plus the secret, and the seventh, from the open client, none.
  void everyCallCarriesTheSecretWhenThereIsOne() {
    ScriptedHttpServer server([](const ScriptedHttpServer::Received& request) {
      return request.target == "/traffic" ? ScriptedHttpServer::respond(200, R"({"up":0,"down":0})")
                                          : ScriptedHttpServer::respond(204);
    });
    Request locked{QUrl(server.baseUrl()), QByteArray("0123abcd")};
    Request open{QUrl(server.baseUrl())};
    awaitTask(locked.hello());
    awaitTask(locked.applyConfig(QStringLiteral("mode: rule")));
    awaitTask(locked.changeProxy(QStringLiteral("PROXY"), QStringLiteral("DIRECT")));
    awaitTask(locked.closeAllConnections());
    awaitTask(locked.forgetUpstreamCaches());
    awaitTask(locked.traffic());
    awaitTask(open.hello());

    const auto& seen = server.received();
    QCOMPARE(seen.size(), 7);
    for (int i = 0; i < 6; ++i) {
      QCOMPARE(seen[i].headers.value("authorization"), QByteArray("Bearer 0123abcd"));
    }
    QVERIFY(!seen[6].headers.contains("authorization"));
  }

  void secretsAreNewAtEveryStart() {
    // 64 characters that survive a hex round trip unchanged are lowercase hex, 32 bytes, and two
    // calls must give different values.
    const QByteArray first = newControllerSecret();
    const QByteArray second = newControllerSecret();
    QCOMPARE(first.size(), 64);
    QVERIFY(QByteArray::fromHex(first).toHex() == first);
    QVERIFY(first != second);
    // withControllerSecret appends a secret line, first adding a line break only where one is
    // missing, so "mode: rule" and "mode: rule\n" give the same result.
    QCOMPARE(withControllerSecret("mode: rule", "ab"), QByteArray("mode: rule\nsecret: ab\n"));
    QCOMPARE(withControllerSecret("mode: rule\n", "ab"), QByteArray("mode: rule\nsecret: ab\n"));
  }

  void aSecretFromTheEnvironmentIsTakenOnlyWhenUsable_data() {
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<bool>("taken");
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("usable") << QByteArray("tour-0123456789abcdef") << true;
    QTest::newRow("too short") << QByteArray("short") << false;
    QTest::newRow("a space") << QByteArray("with a space inside it") << false;
    QTest::newRow("too long") << QByteArray(1025, 'x') << false;
  }

  // The variable is removed right after the read, so later slots never see it. A refused value
  // falls back to a fresh 64-character secret and is never passed through.
  void aSecretFromTheEnvironmentIsTakenOnlyWhenUsable() {
    QFETCH(QByteArray, given);
    QFETCH(bool, taken);
    qputenv("ORVAN_CONTROLLER_SECRET", given);
    const QByteArray secret = controllerSecretForThisRun();
    qunsetenv("ORVAN_CONTROLLER_SECRET");
    if (taken) {
      QCOMPARE(secret, given);
    } else {
      QCOMPARE(secret.size(), 64);
      QVERIFY(secret != given);
    }
  }

  void aControllerThatIsNotListeningIsAnError() {
    // Listens on an ephemeral port and closes it on leaving the block, giving a port that was free
    // and now has no listener.
    quint16 closedPort = 0;
    {
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
      closedPort = probe.serverPort();
    }
    Request request{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort))};
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(request.hello()));
  }

  void theRealControllerAnswersEveryCall() {
    Request request;  // built from Constants::rustAddr, as the client does
    const Request::Response greeting = awaitTask(request.hello());
    QCOMPARE(greeting.status, 200);

    // The shipped base configuration must be accepted as it is, and the two cleanup calls that
    // follow must succeed on the real engine.
    QFile base(QStringLiteral(ORVAN_BIN_DIR "/assets/config.dat"));
    QVERIFY(base.open(QIODevice::ReadOnly));
    QVERIFY(awaitTask(request.applyConfig(QString::fromUtf8(base.readAll()))));
    QVERIFY(awaitTask(request.closeAllConnections()));
    QVERIFY(awaitTask(request.forgetUpstreamCaches()));

    // The engine refuses a configuration it cannot use with 400, and a group it does
    // not have with 404: both are errors, not a quiet false.
    QVERIFY_THROWS_EXCEPTION(AppError,
                             awaitTask(request.applyConfig(QStringLiteral("mode: [nonsense"))));
    QVERIFY_THROWS_EXCEPTION(
        AppError, awaitTask(request.changeProxy(QStringLiteral("NOPE"), QStringLiteral("DIRECT"))));
  }

  // Runs after the calls above: from here on the engine is locked.
  void theStartConfigurationLocksTheControllerToTheClient() {
    QTemporaryDir home;
    const QString base = home.filePath(QStringLiteral("config.dat"));
    QVERIFY(QFile::copy(QStringLiteral(ORVAN_BIN_DIR "/assets/config.dat"), base));
    // Default-constructed Requests, like client below, pick up this secret; that is why client is
    // served after the lock while stranger is refused.
    Constants::controllerSecret = newControllerSecret();
    QVERIFY(awaitTask(setStartConfiguration(base, Constants::controllerSecret.value())));
    // The file the secret travelled in is gone; the base configuration is as it was.
    QCOMPARE(QDir(home.path()).entryList(QDir::Files), QStringList{QStringLiteral("config.dat")});
    QFile shipped(QStringLiteral(ORVAN_BIN_DIR "/assets/config.dat"));
    QFile kept(base);
    QVERIFY(shipped.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), shipped.readAll());

    Request client;
    QCOMPARE(awaitTask(client.hello()).status, 200);
    QVERIFY(awaitTask(client.closeAllConnections()));
    const QUrl controller(QStringLiteral("http://") + Constants::rustAddr.value());
    Request stranger{controller};
    Request guesser{controller, newControllerSecret()};
    // Both a missing secret and a wrong one must fail with 401 in the error text, and the real
    // secret must never appear in it.
    for (Request* other : {&stranger, &guesser}) {
      try {
        awaitTask(other->closeAllConnections());
        QFAIL("a call without the client's secret was served");
      } catch (const AppError& error) {
        QVERIFY2(error.text().contains(QStringLiteral("401")), qPrintable(error.text()));
        QVERIFY(!error.text().contains(QString::fromLatin1(Constants::controllerSecret.value())));
      }
    }
    // A configuration pushed without a secret leaves the lock in place.
    QVERIFY(awaitTask(client.applyConfig(QStringLiteral("mode: direct\n"))));
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(stranger.hello()));
    QCOMPARE(awaitTask(client.hello()).status, 200);
  }
};

QTEST_GUILESS_MAIN(RequestTest)
#include "request_test.moc"
