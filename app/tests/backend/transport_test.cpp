// The backend transport against the local stand-in: host failover, remembering the host
// that answered, limits per attempt, and what counts as an answer.
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "support/await_task.h"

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
