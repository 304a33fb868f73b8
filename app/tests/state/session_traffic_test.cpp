// This session's traffic as the live figures take it from the engine's controller, played
// here by a scripted server: an answer that cannot be read is skipped rather than counted
// as zeros, and the start mark of a connect attempt that has ended does not begin the
// session of the next one.
#include "engine/constants.h"
#include "state/global.h"
#include "state/live_refresh.h"
#include "support/scripted_http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>
#include <optional>

namespace {

QByteArray figures(qint64 upload, qint64 download) {
  return QJsonDocument(QJsonObject{{QStringLiteral("up"), 10},
                                   {QStringLiteral("down"), 20},
                                   {QStringLiteral("uploadTotal"), upload},
                                   {QStringLiteral("downloadTotal"), download}})
      .toJson(QJsonDocument::Compact);
}

}  // namespace

class SessionTrafficTest : public QObject {
  Q_OBJECT

  // The answers to GET /traffic, in order; the last one is repeated.
  QList<ScriptedHttpServer::Answer> answers_;
  qsizetype served_ = 0;
  std::unique_ptr<ScriptedHttpServer> controller_;
  QWidget window_;

 private Q_SLOTS:
  void initTestCase() {
    controller_ = std::make_unique<ScriptedHttpServer>([this](const auto& request) {
      if (request.target != "/traffic" || answers_.isEmpty()) {
        return ScriptedHttpServer::respond(404);
      }
      return answers_.at(std::min(served_++, answers_.size() - 1));
    });
    Constants::rustAddr = QStringLiteral("127.0.0.1:%1").arg(controller_->port());
    // Someone can see the figures: the refresh runs.
    window_.resize(420, 760);
    Global::setAppWindow(&window_);
    window_.show();
  }

  void init() {
    served_ = 0;
    Global::traffic = {};
  }

  void cleanup() { LiveRefresh::stop(); }

  void anAnswerThatCannotBeReadIsSkipped_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("plain text") << QByteArray("engine busy") << QByteArray("text/plain");
    QTest::newRow("an empty body") << QByteArray() << QByteArray("application/json");
    QTest::newRow("a list") << QByteArray("[1,2,3]") << QByteArray("application/json");
    QTest::newRow("a total that is no number")
        << QByteArray(R"({"up":1,"down":1,"uploadTotal":"lots","downloadTotal":5000})")
        << QByteArray("application/json");
  }

  void anAnswerThatCannotBeReadIsSkipped() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    ScriptedHttpServer::Answer unreadable = ScriptedHttpServer::respond(200, body);
    unreadable.contentType = contentType;
    answers_ = {ScriptedHttpServer::respond(200, figures(1000, 5000)), unreadable,
                ScriptedHttpServer::respond(200, figures(1100, 5500))};
    LiveRefresh::start();
    QTRY_VERIFY_WITH_TIMEOUT(served_ >= 3, 10000);
    QTRY_COMPARE(Global::traffic.upTotal, quint64{100});
    QCOMPARE(Global::traffic.downTotal, quint64{500});
    QCOMPARE(Global::traffic.start->uploadTotal, quint64{1000});
  }

  void aLateStartMarkOfAnEarlierAttemptIsIgnored() {
    // The first attempt's reading comes back after that attempt has failed and the next
    // has begun, and before the next one's own reading.
    ScriptedHttpServer::Answer late = ScriptedHttpServer::respond(200, figures(100, 100));
    late.delayMs = 1500;
    ScriptedHttpServer::Answer own = ScriptedHttpServer::respond(200, figures(1000, 1000));
    own.delayMs = 2500;
    answers_ = {late, own};
    std::optional<ConnectAttempt> first;
    first.emplace();
    QTRY_COMPARE(served_, qsizetype{1});
    first.reset();
    const ConnectAttempt second;
    QTRY_COMPARE(served_, qsizetype{2});
    QTest::qWait(3500);
    QVERIFY(Global::traffic.start.has_value());
    QCOMPARE(Global::traffic.start->uploadTotal, quint64{1000});
  }
};

QTEST_MAIN(SessionTrafficTest)
#include "session_traffic_test.moc"
