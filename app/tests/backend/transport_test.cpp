// The backend transport against the local stand-in: host failover, remembering the host
// that answered, limits per attempt, and what counts as an answer.
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "support/await_task.h"
#include "support/scripted_http_server.h"

#include <QTest>

namespace {

OrderedJsonObject probeBody() {
  OrderedJsonObject body;
  body.add(QStringLiteral("device_uuid"), Profile::deviceId);
  return body;
}

std::optional<BackendAnswer> post(const QString& path = QStringLiteral("/app/sec/kefu_page")) {
  HttpRequest::Headers headers{{"Authorization", "Bearer tk"}};
  return awaitTask(HttpRequest::request(path, probeBody(), headers));
}

QJsonObject fault(const QString& mode, const QJsonObject& extra = {}) {
  QJsonObject description = extra;
  description.insert(QStringLiteral("path"), QStringLiteral("*"));
  description.insert(QStringLiteral("mode"), mode);
  description.insert(QStringLiteral("times"), -1);
  return description;
}

}  // namespace

class TransportTest : public QObject {
  Q_OBJECT

  std::unique_ptr<BackendFixture> fixture_;
  std::unique_ptr<DemoBackend> backend_;

  int received(int listener) { return static_cast<int>(backend_->requests(listener).size()); }

 private Q_SLOTS:
  void initTestCase() {
    fixture_ = std::make_unique<BackendFixture>();
    backend_ = fixture_->start(2);
    QVERIFY(backend_->started());
  }

  void init() {
    fixture_->resetProfile({backend_->baseUrl(0), backend_->baseUrl(1)});
    for (int listener : {0, 1}) {
      backend_->clearFaults(listener);
      backend_->clearRequests(listener);
    }
  }

  void aFailingHostIsPassedOverAndTheOneThatAnsweredIsRemembered_data() {
    QTest::addColumn<QJsonObject>("firstHostFault");
    QTest::addColumn<bool>("singleAttempt");
    QTest::newRow("status 500") << fault(QStringLiteral("status"),
                                         {{QStringLiteral("status"), 500}})
                                << true;
    // Qt's HTTP layer sends a request again when the connection closes before any answer;
    // the host still counts as one failed host.
    QTest::newRow("connection closed") << fault(QStringLiteral("close")) << false;
    QTest::newRow("accepts and never answers in time")
        << fault(QStringLiteral("slow"), {{QStringLiteral("delay_ms"), 15000}}) << true;
  }

  void aFailingHostIsPassedOverAndTheOneThatAnsweredIsRemembered() {
    QFETCH(QJsonObject, firstHostFault);
    QFETCH(bool, singleAttempt);
    backend_->setFault(0, firstHostFault);
    const auto answer = post();
    QVERIFY(answer);
    QVERIFY(answer->hasCode(0) || answer->hasObject());
    QCOMPARE(Profile::hostIndex, 1);
    QCOMPARE(Global::prefs->value(QStringLiteral("hostIndex")).toInt(), 1);
    QVERIFY(!Profile::hostsUnreachable);
    const int firstHostAttempts = received(0);
    QVERIFY(firstHostAttempts >= 1);
    if (singleAttempt) {
      QCOMPARE(firstHostAttempts, 1);
    }
    QCOMPARE(received(1), 1);

    // The next call starts with the host that answered.
    QVERIFY(post());
    QCOMPARE(received(0), firstHostAttempts);
    QCOMPARE(received(1), 2);
  }

  void aDeadHostIsPassedOver() {
    fixture_->resetProfile({deadHost(), backend_->baseUrl(1)});
    QVERIFY(post());
    QCOMPARE(Profile::hostIndex, 1);
  }

  void whenEveryHostFailsEachIsTriedOnceAndTheCallGivesNoAnswer() {
    Profile::hostIndex = 1;
    for (int listener : {0, 1}) {
      backend_->setFault(listener,
                         fault(QStringLiteral("status"), {{QStringLiteral("status"), 500}}));
    }
    QVERIFY(!post());
    QVERIFY(Profile::hostsUnreachable);
    QCOMPARE(received(1), 1);
    QCOMPARE(received(0), 1);
    QCOMPARE(Profile::hostIndex, 1);
  }

  void anEmptyHostListGivesNoAnswer() {
    fixture_->resetProfile({});
    QVERIFY(!post());
    QVERIFY(Profile::hostsUnreachable);
  }

  void aPlainHttpHostIsUsedOnlyOnThisMachine() {
    // The token would travel in clear: a documentation address (never routed) is passed
    // over without being contacted, and the https host answers.
    fixture_->resetProfile({QStringLiteral("http://203.0.113.9:8080"), backend_->baseUrl(1)});
    QVERIFY(post());
    QCOMPARE(Profile::hostIndex, 1);
  }

  void aRedirectIsAFailedHostAndTakesNothingElsewhere_data() {
    QTest::addColumn<int>("status");
    for (int status : {301, 302, 303, 307, 308}) {
      QTest::addRow("%d", status) << status;
    }
  }

  void aRedirectIsAFailedHostAndTakesNothingElsewhere() {
    // A host that sends every call on to another https host: neither the token nor the
    // body may follow it there; the walk goes on to the next host of the list.
    QFETCH(int, status);
    const QString elsewhere = backend_->baseUrl(1);
    ScriptedHttpServer redirecting([&](const ScriptedHttpServer::Received& request) {
      return ScriptedHttpServer::redirect(
          status, (elsewhere + QString::fromLatin1(request.target)).toUtf8());
    });
    fixture_->resetProfile({redirecting.baseUrl(), backend_->baseUrl(0)});
    const std::optional<BackendAnswer> answer = post();
    QCOMPARE(redirecting.received().size(), 1);
    QCOMPARE(received(1), 0);
    QVERIFY(answer);
    QCOMPARE(received(0), 1);
    QCOMPARE(Profile::hostIndex, 1);
  }

  void theWalkEndsWhateverHappensToTheListMeanwhile_data() {
    QTest::addColumn<QStringList>("replacement");
    QTest::newRow("an empty list") << QStringList{};
    QTest::newRow("a shorter list") << QStringList{deadHost()};
    QTest::newRow("only a plain-http host elsewhere")
        << QStringList{QStringLiteral("http://203.0.113.9:8080")};
  }

  void theWalkEndsWhateverHappensToTheListMeanwhile() {
    // The walk starts at the third host, which keeps it waiting; an account-information
    // answer replaces the list meanwhile. The call still makes one attempt per host it
    // started with, and no more.
    QFETCH(QStringList, replacement);
    ScriptedHttpServer silent(
        [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::silence(); });
    fixture_->resetProfile({deadHost(), deadHost(), silent.baseUrl()});
    Profile::hostIndex = 2;
    QCoro::Task<std::optional<BackendAnswer>> call = HttpRequest::request(
        QStringLiteral("/app/sec/kefu_page"), probeBody(), {{"Authorization", "Bearer tk"}});
    QTRY_COMPARE(silent.received().size(), 1);
    Profile::hostList = replacement;  // as an account-information answer does
    Profile::hostIndex = 0;
    QVERIFY(!awaitTask(std::move(call)).has_value());
    QCOMPARE(silent.received().size(), 1);
    QVERIFY(Profile::hostsUnreachable);
    QCOMPARE(Profile::hostList, replacement);
    QCOMPARE(Profile::hostIndex, 0);  // no index of the old list lands in the new one
  }

  void aBodyThatIsNotJsonIsAnAnswerButNotAnEnvelope() {
    backend_->setFault(0, fault(QStringLiteral("text")));
    const auto answer = post();
    QVERIFY(answer);
    QCOMPARE(answer->status, 200);
    QVERIFY(!answer->isJson);
    QVERIFY(!Global::verifyResponse(answer));
    QCOMPARE(Profile::hostIndex, 0);
    QCOMPARE(received(1), 0);
  }

  void everyAttemptCarriesTheHeadersAndTheBodyAsWritten() {
    Profile::languageCode = QStringLiteral("en");
    backend_->setFault(0, fault(QStringLiteral("status"), {{QStringLiteral("status"), 503}}));
    QVERIFY(post());
    for (int listener : {0, 1}) {
      const QJsonObject seen = backend_->requests(listener).first().toObject();
      QCOMPARE(seen[QStringLiteral("accept_language")].toString(), QStringLiteral("en"));
      QCOMPARE(seen[QStringLiteral("authorization")].toString(), QStringLiteral("Bearer tk"));
      QVERIFY(seen[QStringLiteral("content_type")].toString().startsWith(
          QStringLiteral("application/json")));
      QCOMPARE(seen[QStringLiteral("body")].toString(),
               QStringLiteral("{\"device_uuid\":\"0f1e2d3c4b5a69788796a5b4c3d2e1f0\"}"));
    }
  }

  void hostHelpers_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("valid");
    QTest::addColumn<int>("next");
    QTest::newRow("first") << 0 << QStringLiteral("https://a") << 1;
    QTest::newRow("last wraps") << 2 << QStringLiteral("https://c") << 0;
    QTest::newRow("below") << -1 << QString() << 0;
    QTest::newRow("past") << 3 << QString() << 0;
  }

  void hostHelpers() {
    QFETCH(int, index);
    QFETCH(QString, valid);
    QFETCH(int, next);
    Profile::hostList = {QStringLiteral("https://a"), QStringLiteral("https://b"),
                         QStringLiteral("https://c")};
    QCOMPARE(HttpRequest::getValidHost(index), valid);
    QCOMPARE(HttpRequest::getNextHost(index), next);
  }
};

QTEST_MAIN(TransportTest)
#include "transport_test.moc"
