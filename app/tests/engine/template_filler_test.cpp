// Filling a template with a server's credentials: order, every occurrence, sequential
// replacement, escaping of values that come from the network, and refusals.
#include "engine/template_filler.h"
#include "app/app_error.h"

#include <QJsonObject>
#include <QTest>

namespace {

QJsonObject service(const QString& host = QStringLiteral("203.0.113.7")) {
  return QJsonObject{
      {QStringLiteral("host"), host},
      {QStringLiteral("port"), 443},
      {QStringLiteral("secret"), QStringLiteral("s3cret")},
      {QStringLiteral("sni"), QStringLiteral("edge.example.net")},
      {QStringLiteral("gpt_host"), QStringLiteral("198.51.100.9")},
      {QStringLiteral("gpt_port"), 8388},
      {QStringLiteral("gpt_password"), QStringLiteral("gpt-pass")},
  };
}

const QString allPlaceholders = QStringLiteral(
    "server: \"11.11.11.11\"\nport: 11111\npassword: \"nmfxv_ovaqifon\"\nsni: "
    "\"placeholder-sni.orvan.test\"\n"
    "server: \"22.22.22.22\"\nport: 22222\npassword: \"qpqqd_hsl_vmuhcfpe\"\n");

}  // namespace

class TemplateFillerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void fills_data() {
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<QJsonObject>("values");
    QTest::addColumn<QString>("expected");

    QTest::newRow("every placeholder")
        << allPlaceholders << service()
        << QStringLiteral(
               "server: \"203.0.113.7\"\nport: 443\npassword: \"s3cret\"\n"
               "sni: \"edge.example.net\"\nserver: \"198.51.100.9\"\nport: 8388\n"
               "password: \"gpt-pass\"\n");
    QTest::newRow("empty description leaves the template as it is")
        << allPlaceholders << QJsonObject() << allPlaceholders;
    QTest::newRow("every occurrence, not only the first")
        << QStringLiteral("a: \"11.11.11.11\" b: \"11.11.11.11\" c: 11111 d: 11111") << service()
        << QStringLiteral("a: \"203.0.113.7\" b: \"203.0.113.7\" c: 443 d: 443");
    QTest::newRow("a host holding the port placeholder gets the port written into it")
        << QStringLiteral("server: \"11.11.11.11\"") << service(QStringLiteral("h11111.example"))
        << QStringLiteral("server: \"h443.example\"");
    QTest::newRow("quote and line break stay inside the string")
        << QStringLiteral("server: \"11.11.11.11\"")
        << service(QStringLiteral("x\"\n  - MATCH,DIRECT"))
        << QStringLiteral("server: \"x\\\"\\u000a  - MATCH,DIRECT\"");
    QTest::newRow("backslash, tab, and Unicode line separators")
        << QStringLiteral("server: \"11.11.11.11\"")
        << service(QStringLiteral("a\\b\tc") + QChar(0x2028) + QStringLiteral("d") + QChar(0x85))
        << QStringLiteral("server: \"a\\\\b\\u0009c\\u2028d\\u0085\"");
    QTest::newRow("non-ASCII text is kept as it is")
        << QStringLiteral("server: \"11.11.11.11\"") << service(QStringLiteral("节点.例子"))
        << QStringLiteral("server: \"节点.例子\"");
  }

  void fills() {
    QFETCH(QString, templateText);
    QFETCH(QJsonObject, values);
    QFETCH(QString, expected);
    QCOMPARE(fillTemplate(templateText, values), expected);
  }

  void incompleteDescriptionsAreRefused_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("host missing") << QStringLiteral("host") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("secret is a number") << QStringLiteral("secret") << QJsonValue(12345);
    QTest::newRow("sni is null") << QStringLiteral("sni") << QJsonValue(QJsonValue::Null);
    QTest::newRow("gpt_password missing")
        << QStringLiteral("gpt_password") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("port is text") << QStringLiteral("port") << QJsonValue(QStringLiteral("443"));
    QTest::newRow("gpt_port is a fraction") << QStringLiteral("gpt_port") << QJsonValue(80.5);
  }

  void incompleteDescriptionsAreRefused() {
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    QJsonObject values = service();
    if (value.isUndefined()) {
      values.remove(field);
    } else {
      values.insert(field, value);
    }
    QVERIFY_THROWS_EXCEPTION(AppError, (void)fillTemplate(allPlaceholders, values));
  }
};

QTEST_GUILESS_MAIN(TemplateFillerTest)
#include "template_filler_test.moc"
