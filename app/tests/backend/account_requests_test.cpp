// Registration, login, account and service information and the auxiliary requests
// against the local stand-in, with the real engine checking downloaded templates and the
// real credential store holding the secrets.
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "engine/config.h"
#include "platform/credential_store.h"
#include "support/await_task.h"
#include "support/real_engine.h"

#include <deploy_settings.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

namespace {

// Any status other than ok gives an empty string, so a missing secret fails the comparison with
// the profile's token instead of stopping the test.
QString storedToken() {
  const CredentialResult stored = awaitTask(CredentialStore::read(QStringLiteral("token")));
  return stored.status == CredentialResult::Status::ok ? stored.value : QString();
}

// Reads a template as shipped in the source tree; if the file cannot be opened the text is empty.
QString templateSource(const char* name) {
  QFile file(QStringLiteral(ORVAN_SOURCE_DIR "/assets/templates/") + QLatin1String(name) +
             QStringLiteral(".yaml"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Stops the whole run if the file cannot be written; returning the path lets a call sit inside the
// configuration it is placed in.
QString writeFile(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    qFatal("cannot write %s", qPrintable(path));
  }
  file.write(text.toUtf8());
  return path;
}

// A missing file gives a fixed marker, so a comparison with template text fails and shows why; an
// existing one is decrypted through the application's own routine.
QString decryptedFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return QStringLiteral("<missing>");
  }
  return awaitTask(Global::decryptAES(path, QStringLiteral("assets/none")));
}

}  // namespace

class AccountRequestsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<BackendFixture> fixture_;
  // Started with two listeners; the tests read what listener 0 received and use listener 1 only as
  // a second host.
  std::unique_ptr<DemoBackend> backend_;
  // Holds the template files the backend is told to announce; it is removed when the test object
  // goes.
  QTemporaryDir files_;

  // The backend configuration: two areas, one account with a password, a customer service address
  // and one service entry under the "*" key. Each member of extra replaces the top-level member of
  // the same name whole, so overriding a nested value means giving the whole member.
  QJsonObject config(const QJsonObject& extra = {}) {
    QJsonObject base{
        {QStringLiteral("areas"),
         QJsonArray{QJsonObject{{QStringLiteral("code"), QStringLiteral("jp")},
                                {QStringLiteral("name"), QStringLiteral("日本")}},
                    QJsonObject{{QStringLiteral("code"), QStringLiteral("us")},
                                {QStringLiteral("name"), QStringLiteral("美国")}}}},
        {QStringLiteral("accounts"),
         QJsonArray{QJsonObject{{QStringLiteral("username"), QStringLiteral("tester")},
                                {QStringLiteral("password"), QStringLiteral("wonder land")}}}},
        {QStringLiteral("kefu_url"), QStringLiteral("https://support.example/chat")},
        {QStringLiteral("services"),
         QJsonObject{{QStringLiteral("*"),
                      QJsonObject{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("port"), 18443},
                                  {QStringLiteral("secret"), QStringLiteral("s")},
                                  {QStringLiteral("sni"), QStringLiteral("localhost")},
                                  {QStringLiteral("gpt_host"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("gpt_port"), 18388},
                                  {QStringLiteral("gpt_password"), QStringLiteral("g")}}}}},
    };
    for (auto it = extra.begin(); it != extra.end(); ++it) {
      base.insert(it.key(), it.value());
    }
    return base;
  }

  // The requests listener 0 recorded for one path, each with its body and authorization.
  QJsonArray requestsTo(const QString& path) { return backend_->requestsTo(0, path); }

  // A failed check here ends only this helper; the test is marked failed and the raw answer is
  // shown, or "no answer" when there was none.
  void registerDevice() {
    const auto answer = awaitTask(HttpRequest::requestAppInit());
    QVERIFY2(Global::verifyResponse(answer), answer ? answer->raw.constData() : "no answer");
  }

 private Q_SLOTS:
  // Runs once for the whole class: the engine first, since it checks the templates that later
  // tests download.
  void initTestCase() {
    RealEngine::start();  // checks downloaded templates; sets the engine's home directory
    fixture_ = std::make_unique<BackendFixture>();
    backend_ = fixture_->start(2, config());
    QVERIFY(backend_->started());
  }

  void init() {
    // The first listener becomes the only host of a fresh profile.
    fixture_->resetProfile({backend_->baseUrl(0)});
    backend_->setConfig(config());
    backend_->clearFaults(0);
    backend_->clearRequests(0);
    // Deleting the template files and resetting the in-memory template text to the shipped sources
    // means a template test compares against a known starting point.
    QFile::remove(Config::rulePath());
    QFile::remove(Config::globalPath());
    Global::ruleData = templateSource("rule");
    Global::globalData = templateSource("global");
  }

  void aFirstRegistrationSendsTheSignedBodyAndStoresTheAccount() {
    // A password left from earlier, which the registration below must clear.
    awaitTask(Profile::storeSecret(QStringLiteral("password"), QStringLiteral("left over")));
    registerDevice();

    const QJsonArray sent = requestsTo(QStringLiteral("/app/init"));
    QCOMPARE(sent.size(), 1);
    const QString id = Profile::deviceId;
    // The signature is the MD5 hex of the device id, the first two bytes of the deploy salt and
    // the platform name, all joined as bytes.
    const QByteArray digest =
        QCryptographicHash::hash(id.toUtf8() + QByteArray(deploy::signSalt.data(), 2) + "macos",
                                 QCryptographicHash::Md5)
            .toHex();
    // The body is compared as exact text, so the order of the keys, the lack of spaces and the
    // type 0 all matter; the name of the signature field comes from Global::signField.
    QCOMPARE(
        sent[0][QStringLiteral("body")].toString(),
        QStringLiteral("{\"device_uuid\":\"%1\",\"device_os\":\"macos\",\"%2\":\"%3\",\"type\":0}")
            .arg(id, Global::signField, QString::fromLatin1(digest)));
    // The first registration goes out with no token to send.
    QCOMPARE(sent[0][QStringLiteral("authorization")].toString(), QString());

    QVERIFY(!Profile::userName.isEmpty());
    QCOMPARE(Global::prefs->value(QStringLiteral("userName")).toString(), Profile::userName);
    QVERIFY(!Profile::token.isEmpty());
    QCOMPARE(storedToken(), Profile::token);
    QCOMPARE(Profile::password, QString());  // a registration empties the password
    // The token is kept in the credential store and never in the preferences.
    QVERIFY(!Global::prefs->contains(QStringLiteral("token")));
    // ...and then fetches the account information with the new token.
    const QJsonArray info = requestsTo(QStringLiteral("/app/sec/fetch_info"));
    QCOMPARE(info.size(), 1);
    QCOMPARE(info[0][QStringLiteral("authorization")].toString(),
             QStringLiteral("Bearer ") + Profile::token);
    // The two areas of the configuration arrive with the account information.
    QCOMPARE(Profile::viewList.size(), 2);
  }

  void theRegistrationTypeFollowsTheToken_data() {
    QTest::addColumn<bool>("holdsToken");
    // The type passed to the request, or -1 to pass none; sent is the type the body must carry.
    QTest::addColumn<int>("requested");  // -1: none given
    QTest::addColumn<int>("sent");
    QTest::newRow("no token") << false << -1 << 0;
    QTest::newRow("token held") << true << -1 << 1;
    QTest::newRow("back to the device account") << true << 2 << 2;
    // An explicit type wins whether a token is held or not.
    QTest::newRow("back to the device account without a token") << false << 2 << 2;
  }

  void theRegistrationTypeFollowsTheToken() {
    QFETCH(bool, holdsToken);
    QFETCH(int, requested);
    QFETCH(int, sent);
    if (holdsToken) {
      registerDevice();
      // Clears the registration above, so only the request under test is counted.
      backend_->clearRequests(0);
    }
    awaitTask(
        HttpRequest::requestAppInit(requested < 0 ? std::nullopt : std::optional<int>(requested)));
    const QJsonArray init = requestsTo(QStringLiteral("/app/init"));
    QCOMPARE(init.size(), 1);
    // A body without a type reads as -1, which matches no row.
    QCOMPARE(QJsonDocument::fromJson(init[0][QStringLiteral("body")].toString().toUtf8())
                 .object()
                 .value(QStringLiteral("type"))
                 .toInt(-1),
             sent);
  }

  void theSignatureIsLowerCaseHexAndFollowsDeviceAndPlatform() {
    const QString base =
        HttpRequest::signature(QStringLiteral("device-a"), QStringLiteral("macos"));
    // 32 lowercase hex digits is the length of an MD5 digest in hex.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(base).hasMatch());
    QVERIFY(HttpRequest::signature(QStringLiteral("device-b"), QStringLiteral("macos")) != base);
    QVERIFY(HttpRequest::signature(QStringLiteral("device-a"), QStringLiteral("linux")) != base);
  }

  void aLoginStoresTheAccountAndItsPassword() {
    registerDevice();
    const auto answer = awaitTask(
        HttpRequest::requestAppLogin(QStringLiteral("tester"), QStringLiteral("wonder land")));
    QVERIFY2(Global::verifyResponse(answer), answer ? answer->raw.constData() : "no answer");
    QCOMPARE(Profile::userName, QStringLiteral("tester"));
    QCOMPARE(Profile::password, QStringLiteral("wonder land"));
    QCOMPARE(storedToken(), Profile::token);
    // Login fetches the account information again, so there are two fetches in all.
    QCOMPARE(requestsTo(QStringLiteral("/app/sec/fetch_info")).size(),
             2);  // after registering, after login
  }

  void aRefusedLoginStoresNothing() {
    registerDevice();
    const QString tokenBefore = Profile::token;
    const QString nameBefore = Profile::userName;
    const auto answer =
        awaitTask(HttpRequest::requestAppLogin(QStringLiteral("tester"), QStringLiteral("wrong")));
    // The backend answers with an object but with a code other than 0.
    QVERIFY(answer && answer->hasObject() && !answer->hasCode(0));
    QCOMPARE(Profile::token, tokenBefore);
    QCOMPARE(Profile::userName, nameBefore);
  }

  void aLoginAnsweredWithExpiryRegistersExactlyOnce() {
    registerDevice();
    // From here the backend treats the tokens it has handed out as expired.
    backend_->expireTokens();
    backend_->clearRequests(0);
    const auto answer = awaitTask(
        HttpRequest::requestAppLogin(QStringLiteral("tester"), QStringLiteral("wonder land")));
    // The caller gets back the login's own answer with code 1001, not the answer of the
    // registration that follows it.
    QVERIFY(answer && answer->hasCode(1001));  // the login's own answer
    // The requests were cleared after the first registration, so one init here means the expiry
    // led to exactly one new registration.
    QCOMPARE(requestsTo(QStringLiteral("/app/init")).size(), 1);
  }

  void everyTokenRequestRegistersAgainOnExpiry_data() {
    // Picks one of the five requests that send the token, in the order of the switch below.
    QTest::addColumn<int>("which");
    QTest::newRow("service") << 0;
    QTest::newRow("notice") << 1;
    QTest::newRow("customer service") << 2;
    QTest::newRow("password change") << 3;
    QTest::newRow("account information") << 4;
  }

  void everyTokenRequestRegistersAgainOnExpiry() {
    QFETCH(int, which);
    registerDevice();
    backend_->expireTokens();
    backend_->clearRequests(0);
    const QString expired = Profile::token;
    std::optional<BackendAnswer> answer;
    switch (which) {
      case 0:
        answer = awaitTask(HttpRequest::requestFetchService(QStringLiteral("日本")));
        break;
      case 1:
        answer = awaitTask(HttpRequest::requestNotice());
        break;
      case 2:
        answer = awaitTask(HttpRequest::requestKeFuPage());
        break;
      case 3:
        answer = awaitTask(HttpRequest::requestModifyPassword(QStringLiteral("new")));
        break;
      default:
        answer = awaitTask(HttpRequest::requestFetchInfo());
        break;
    }
    // The caller still sees the expired answer, so verification fails even though a new
    // registration followed.
    QVERIFY(answer && answer->hasCode(1001));
    QVERIFY(!Global::verifyResponse(answer));
    QCOMPARE(requestsTo(QStringLiteral("/app/init")).size(), 1);
    // The new registration replaced the token.
    QVERIFY(Profile::token != expired);
  }

  void theServiceAnswerCarriesTheCredentials() {
    registerDevice();
    const auto answer = awaitTask(HttpRequest::requestFetchService(QStringLiteral("日本")));
    QVERIFY(Global::verifyResponse(answer));
    // The port of the service entry is passed back as it is in the configuration.
    QCOMPARE(answer->data().value(QStringLiteral("port")).toInt(), 18443);
    const QJsonObject sent =
        QJsonDocument::fromJson(
            requestsTo(QStringLiteral("/app/sec/fetch_service"))[0][QStringLiteral("body")]
                .toString()
                .toUtf8())
            .object();
    // The area goes out under the name it was asked for, not its code.
    QCOMPARE(sent.value(QStringLiteral("area")).toString(), QStringLiteral("日本"));
  }

  void aPasswordChangeReplacesTheTokenOfTheNextRequest() {
    registerDevice();
    const QString before = Profile::token;
    const auto answer = awaitTask(HttpRequest::requestModifyPassword(QStringLiteral("新密码 1")));
    QVERIFY(Global::verifyResponse(answer));
    QVERIFY(Profile::token != before);
    QCOMPARE(Profile::password, QStringLiteral("新密码 1"));
    QCOMPARE(storedToken(), Profile::token);
    // Clears the recorded requests so that index 0 below is the request made after the password
    // change.
    backend_->clearRequests(0);
    QVERIFY(Global::verifyResponse(awaitTask(HttpRequest::requestKeFuPage())));
    QCOMPARE(requestsTo(QStringLiteral("/app/sec/kefu_page"))[0][QStringLiteral("authorization")]
                 .toString(),
             QStringLiteral("Bearer ") + Profile::token);
  }

  void noticeAndCustomerService() {
    backend_->setConfig(config({{QStringLiteral("notice"),
                                 QJsonObject{{QStringLiteral("title"), QStringLiteral("公告")},
                                             {QStringLiteral("text"), QStringLiteral("新线路上线")},
                                             {QStringLiteral("button"), QStringLiteral("知道了")},
                                             {QStringLiteral("url"), QString()}}}}));
    registerDevice();
    const auto notice = awaitTask(HttpRequest::requestNotice());
    QVERIFY(Global::verifyResponse(notice));
    QCOMPARE(notice->data().value(QStringLiteral("title")).toString(), QStringLiteral("公告"));
    const auto support = awaitTask(HttpRequest::requestKeFuPage());
    QVERIFY(Global::verifyResponse(support));
    QCOMPARE(support->data().value(QStringLiteral("url")).toString(),
             QStringLiteral("https://support.example/chat"));
  }

  void anAnnouncedTemplateIsCheckedThenWrittenThenItsVersionStored() {
    const QString valid = templateSource("rule").replace(
        QStringLiteral("# Local names."), QStringLiteral("# Local names, upgraded."));
    backend_->setConfig(config(
        {{QStringLiteral("templates"),
          QJsonObject{{QStringLiteral("rule"),
                       QJsonObject{{QStringLiteral("version"), QStringLiteral("20990101")},
                                   {QStringLiteral("file"),
                                    writeFile(files_.filePath(QStringLiteral("rule-ok.yaml")),
                                              valid)}}}}}}));
    registerDevice();
    QCOMPARE(Profile::ruleVersion, QStringLiteral("20990101"));
    QCOMPARE(Global::prefs->value(QStringLiteral("ruleVersion")).toString(),
             QStringLiteral("20990101"));
    QCOMPARE(Global::ruleData, valid);
    // The file written to disk decrypts to exactly the announced text.
    QCOMPARE(decryptedFile(Config::rulePath()), valid);
    // Only the rule template was announced, so the global version stays as it was.
    QCOMPARE(Profile::globalVersion, QStringLiteral("20240101"));  // nothing announced for it

    // A template the engine refuses changes nothing, and its version is not taken.
    const QString broken = QStringLiteral("mode: rule\nrules:\n  - MATCH,NOWHERE\n");
    backend_->setConfig(config(
        {{QStringLiteral("templates"),
          QJsonObject{{QStringLiteral("rule"),
                       QJsonObject{{QStringLiteral("version"), QStringLiteral("20990202")},
                                   {QStringLiteral("file"),
                                    writeFile(files_.filePath(QStringLiteral("rule-bad.yaml")),
                                              broken)}}}}}}));
    // The account information is still verified: a refused template does not fail the request it
    // came with.
    QVERIFY(Global::verifyResponse(awaitTask(HttpRequest::requestFetchInfo())));
    // The refused version is not taken, and both the text in memory and the file on disk keep the
    // valid template.
    QCOMPARE(Profile::ruleVersion, QStringLiteral("20990101"));
    QCOMPARE(Global::ruleData, valid);
    QCOMPARE(decryptedFile(Config::rulePath()), valid);
  }

  void theHostListFollowsTheBackendsDomains() {
    registerDevice();
    // Member names are ignored; the order of the values is kept; a bare host gets https.
    const QString second = backend_->baseUrl(1);
    // The first listener's URL without its scheme, to show that a bare host is given https.
    const QString bare = backend_->baseUrl(0).mid(QStringLiteral("https://").size());
    QByteArray withDomains = QJsonDocument(config()).toJson(QJsonDocument::Compact);
    withDomains.chop(
        1);  // the closing brace: "z" must come before "a", which QJsonObject would sort
    withDomains +=
        QStringLiteral(",\"api_domain\":{\"z\":\"%1\",\"a\":\"%2\"}}").arg(bare, second).toUtf8();
    // Raw text keeps the members in the written order, which a QJsonObject would sort.
    backend_->setConfigText(withDomains);
    Profile::hostIndex = 0;
    QVERIFY(Global::verifyResponse(awaitTask(HttpRequest::requestFetchInfo())));
    const QStringList expected{QStringLiteral("https://") + bare, second};
    QCOMPARE(Profile::hostList, expected);
    QCOMPARE(Global::prefs->value(QStringLiteral("hostlist")).toStringList(), expected);
    QVERIFY(!Profile::hostsUnreachable);

    // The same list again is not written again.
    Global::prefs->setValue(QStringLiteral("hostlist"), QStringLiteral("sentinel"));
    QVERIFY(Global::verifyResponse(awaitTask(HttpRequest::requestFetchInfo())));
    QCOMPARE(Global::prefs->value(QStringLiteral("hostlist")).toString(),
             QStringLiteral("sentinel"));

    // An index past a shorter list goes back to the first host.
    Profile::hostList.append(deadHost());
    Profile::hostIndex = 2;
    // The list is now the second listener, the dead host, then the first listener, so index 2
    // reaches a live host. The answer's list has only two entries, so index 2 lies past its end
    // and is set back to 0.
    Profile::hostList.move(0, 2);  // index 2 is now the stand-in's first listener
    QVERIFY(Global::verifyResponse(awaitTask(HttpRequest::requestFetchInfo())));
    QCOMPARE(Profile::hostList, expected);
    QCOMPARE(Profile::hostIndex, 0);
    QCOMPARE(Global::prefs->value(QStringLiteral("hostIndex")).toInt(), 0);
  }

  void areasPromotionAndAppVersionAreStored() {
    backend_->setConfig(
        config({{QStringLiteral("promotion"),
                 QJsonObject{{QStringLiteral("url"), QStringLiteral("https://promo.example/x")}}},
                {QStringLiteral("app"),
                 QJsonObject{{QStringLiteral("version"), QStringLiteral("20991231")},
                             {QStringLiteral("upgrade"), true}}}}));
    // Cleared first, so the check below shows that this registration set it.
    Global::trayNeedsRebuild = false;
    registerDevice();
    QCOMPARE(Profile::viewList.size(), 2);
    // The areas are also stored in the preferences as JSON text equal to the list in memory.
    QCOMPARE(QJsonDocument::fromJson(
                 Global::prefs->value(QStringLiteral("viewList")).toString().toUtf8())
                 .array(),
             Profile::viewList);
    QVERIFY(Global::trayNeedsRebuild);
    QCOMPARE(Profile::promotion.value(QStringLiteral("url")).toString(),
             QStringLiteral("https://promo.example/x"));
    // The announced version is kept in the profile and in the preferences.
    QCOMPARE(Profile::appVersion, QStringLiteral("20991231"));
    QCOMPARE(Global::prefs->value(QStringLiteral("appVersion")).toString(),
             QStringLiteral("20991231"));
    // The next request reports it.
    backend_->clearRequests(0);
    awaitTask(HttpRequest::requestFetchInfo());
    // The stored version goes out as app_version in the body of the next request.
    QCOMPARE(QJsonDocument::fromJson(
                 requestsTo(QStringLiteral("/app/sec/fetch_info"))[0][QStringLiteral("body")]
                     .toString()
                     .toUtf8())
                 .object()
                 .value(QStringLiteral("app_version"))
                 .toString(),
             QStringLiteral("20991231"));
  }
};

QTEST_MAIN(AccountRequestsTest)
#include "account_requests_test.moc"
