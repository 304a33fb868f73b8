// The envelope check of backend answers, and the guard in front of the browser: what is
// shown, what is opened, what is refused.
#include "backend/ordered_json.h"
#include "platform/url_opener.h"
#include "state/global.h"
#include "support/toast_reading.h"

#include <QDesktopServices>
#include <QTest>
#include <QUrl>

namespace {

// Receives what the client hands to the browser, instead of a browser.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

std::optional<BackendAnswer> jsonAnswer(const QByteArray& body) {
  BackendAnswer answer;
  answer.status = 200;
  answer.isJson = true;
  answer.json = QJsonDocument::fromJson(body);
  answer.raw = body;
  return answer;
}

}  // namespace

class VerifyResponseTest : public QObject {
  Q_OBJECT

  QWidget window_;
  BrowserStandIn browser_;

  QString shownToast() { return takeToastText(window_, QStringLiteral("<none>")); }

 private Q_SLOTS:
  void initTestCase() {
    window_.resize(420, 760);
    Global::setAppWindow(&window_);
    for (const char* scheme : {"http", "https", "file", "ftp", "javascript", "orvan"}) {
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser_, "open");
    }
  }

  void init() {
    browser_.opened.clear();
    shownToast();
  }

  void envelopes_data() {
    QTest::addColumn<std::optional<BackendAnswer>>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<QString>("opened");

    BackendAnswer text;
    text.status = 200;
    text.text = QStringLiteral("{\"code\":0}");  // declared as text: not an envelope
    QTest::newRow("no answer") << std::optional<BackendAnswer>() << false
                               << QStringLiteral("<none>") << QString();
    QTest::newRow("text body") << std::optional<BackendAnswer>(text) << false
                               << QStringLiteral("<none>") << QString();
    QTest::newRow("JSON that is not an object")
        << jsonAnswer("[0]") << false << QStringLiteral("<none>") << QString();
    QTest::newRow("code 0") << jsonAnswer("{\"code\":0,\"data\":{}}") << true
                            << QStringLiteral("<none>") << QString();
    QTest::newRow("code 0 written as 0.0")
        << jsonAnswer("{\"code\":0.0}") << true << QStringLiteral("<none>") << QString();
    QTest::newRow("code 1001 is silent")
        << jsonAnswer(
               "{\"code\":1001,\"message\":\"登录已过期\",\"msg_url\":\"https://a.example\"}")
        << false << QStringLiteral("<none>") << QString();
    QTest::newRow("code 5 with a message and no page")
        << jsonAnswer("{\"code\":5,\"message\":\"线路维护中\",\"msg_url\":\"\"}") << false
        << QStringLiteral("线路维护中") << QString();
    QTest::newRow("code 5 with a message and a page")
        << jsonAnswer(
               "{\"code\":5,\"message\":\"Renew\",\"msg_url\":\"https://pay.example/renew?a=1\"}")
        << false << QStringLiteral("Renew") << QStringLiteral("https://pay.example/renew?a=1");
    QTest::newRow("code as the text \"0\" is not success")
        << jsonAnswer("{\"code\":\"0\",\"message\":\"odd\"}") << false << QStringLiteral("odd")
        << QString();
    QTest::newRow("missing code") << jsonAnswer("{\"message\":\"no code\"}") << false
                                  << QStringLiteral("no code") << QString();
    QTest::newRow("a page that is not a web address is not opened")
        << jsonAnswer("{\"code\":7,\"message\":\"x\",\"msg_url\":\"file:///etc/passwd\"}") << false
        << QStringLiteral("x") << QString();
  }

  void envelopes() {
    QFETCH(std::optional<BackendAnswer>, answer);
    QFETCH(bool, accepted);
    QFETCH(QString, toast);
    QFETCH(QString, opened);
    QCOMPARE(Global::verifyResponse(answer), accepted);
    QCOMPARE(shownToast(), toast);
    QCOMPARE(browser_.opened.isEmpty() ? QString() : browser_.opened.first().toString(), opened);
    QVERIFY(browser_.opened.size() <= 1);
  }

  void onlyWebAddressesReachTheBrowser_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << QStringLiteral("https://support.example/chat?id=1") << true;
    QTest::newRow("http") << QStringLiteral("http://promo.example/") << true;
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://support.example/") << true;
    QTest::newRow("file") << QStringLiteral("file:///home/user/.ssh/id_rsa") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("custom scheme") << QStringLiteral("orvan://settings") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://files.example/x") << false;
    QTest::newRow("no host") << QStringLiteral("https:///path") << false;
    QTest::newRow("not an address") << QStringLiteral("请联系客服") << false;
    QTest::newRow("empty") << QString() << false;
  }

  void onlyWebAddressesReachTheBrowser() {
    QFETCH(QString, address);
    QFETCH(bool, opened);
    QCOMPARE(openWebAddress(address), opened);
    QCOMPARE(browser_.opened.size(), opened ? 1 : 0);
  }

  void orderedBodiesKeepTheirOrderAndEscaping() {
    OrderedJsonObject body;
    body.add(QStringLiteral("z"), QStringLiteral("引号\"和\\反斜杠\n"))
        .add(QStringLiteral("a"), 2)
        .add(QStringLiteral("m"), QString());
    QCOMPARE(body.toJson(),
             QStringLiteral("{\"z\":\"引号\\\"和\\\\反斜杠\\n\",\"a\":2,\"m\":\"\"}").toUtf8());
  }
};

QTEST_MAIN(VerifyResponseTest)
#include "verify_response_test.moc"
