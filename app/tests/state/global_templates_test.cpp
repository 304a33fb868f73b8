// The engine's files and the encrypted templates: where they live, which source wins,
// what encryptAES writes, and what damaged files do.
#include "app/app_error.h"
#include "engine/config.h"
#include "engine/constants.h"
#include "state/global.h"
#include "state/profile.h"
#include "support/await_task.h"

#include <deploy_settings.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

QString templateSource(const char* name) {
  return QString::fromUtf8(readFile(QStringLiteral(ORVAN_SOURCE_DIR "/assets/templates/") +
                                    QLatin1String(name) + QStringLiteral(".yaml")));
}

}  // namespace

class GlobalTemplatesTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;

 private Q_SLOTS:
  void initTestCase() { Constants::homeDir = home_.path(); }

  void init() {
    QFile::remove(Config::rulePath());
    QFile::remove(Config::globalPath());
  }

  void pathsAreInTheHomeDirectory() {
    QCOMPARE(Config::configPath(), home_.path() + QStringLiteral("/config.dat"));
    QCOMPARE(Config::rulePath(), home_.path() + QStringLiteral("/rule.dat"));
    QCOMPARE(Config::globalPath(), home_.path() + QStringLiteral("/global.dat"));
    QVERIFY(!Config::configFileExist());
    writeFile(Config::configPath(), "mode: rule\n");
    QVERIFY(Config::configFileExist());
  }

  void encryptedSizes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fileSize");
    QTest::newRow("15") << QString(15, u'a') << 16;
    QTest::newRow("16") << QString(16, u'a') << 32;
    QTest::newRow("17") << QString(17, u'a') << 32;
    QTest::newRow("5 Chinese characters are 15 bytes") << QStringLiteral("加速器规则") << 16;
  }

  void encryptedSizes() {
    QFETCH(QString, text);
    QFETCH(int, fileSize);
    QVERIFY(awaitTask(Global::encryptAES(text, Config::rulePath())));
    QCOMPARE(QFileInfo(Config::rulePath()).size(), qint64{fileSize});
    QCOMPARE(awaitTask(Global::decryptAES(Config::rulePath(), QStringLiteral("assets/rule.dat"))),
             text);
  }

  void encryptingReplacesTheWholeFile() {
    QVERIFY(awaitTask(Global::encryptAES(QString(500, u'x'), Config::globalPath())));
    QVERIFY(awaitTask(Global::encryptAES(QStringLiteral("short"), Config::globalPath())));
    QCOMPARE(QFileInfo(Config::globalPath()).size(), qint64{16});
    QCOMPARE(
        awaitTask(Global::decryptAES(Config::globalPath(), QStringLiteral("assets/global.dat"))),
        QStringLiteral("short"));
  }

  void aFailedWriteIsAnError() {
    QVERIFY_THROWS_EXCEPTION(
        AppError,
        awaitTask(Global::encryptAES(QStringLiteral("x"),
                                     home_.path() + QStringLiteral("/missing-folder/rule.dat"))));
  }

  void theHomeFileWinsOverTheAsset() {
    QVERIFY(awaitTask(
        Global::encryptAES(QStringLiteral("mode: rule # downloaded"), Config::rulePath())));
    awaitTask(Global::loadRuleData());
    awaitTask(Global::loadGlobalData());
    QCOMPARE(Global::ruleData, QStringLiteral("mode: rule # downloaded"));
    QCOMPARE(Global::globalData, templateSource("global"));
    // Deleting the downloaded file brings the shipped version back.
    QFile::remove(Config::rulePath());
    awaitTask(Global::loadRuleData());
    QCOMPARE(Global::ruleData, templateSource("rule"));
  }

  void anEmptyHomeFileIsAnEmptyTemplate() {
    writeFile(Config::rulePath(), {});
    awaitTask(Global::loadRuleData());
    QCOMPARE(Global::ruleData, QString());
  }

  void invalidUtf8BecomesReplacementCharacters() {
    // Encrypt raw bytes the way a foreign tool would: a stray continuation byte inside.
    const QByteArray raw("ok \x80 ok", 7);
    const std::vector<std::uint8_t> sealed =
        Global::encrypter().encrypt({reinterpret_cast<const std::uint8_t*>(raw.constData()),
                                     static_cast<std::size_t>(raw.size())});
    writeFile(Config::rulePath(), QByteArray(reinterpret_cast<const char*>(sealed.data()),
                                             static_cast<qsizetype>(sealed.size())));
    QCOMPARE(awaitTask(Global::decryptAES(Config::rulePath(), QStringLiteral("assets/rule.dat"))),
             QStringLiteral("ok \uFFFD ok"));
  }

  void damagedFilesAreErrors_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("length not a multiple of 16") << QByteArray(33, 'x');
    QTest::newRow("plain text of a whole block") << QByteArray("mode: rule\nrules: [MATCH,DIRECT]");
  }

  void damagedFilesAreErrors() {
    QFETCH(QByteArray, content);
    writeFile(Config::rulePath(), content);
    QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(Global::loadRuleData()));
  }

  void aMissingAssetIsAnError() {
    QVERIFY_THROWS_EXCEPTION(
        AppError, awaitTask(Global::decryptAES(home_.path() + QStringLiteral("/none.dat"),
                                               QStringLiteral("assets/none.dat"))));
  }

  void initOpensThePreferencesAndLoadsBothTemplates() {
    QVERIFY(
        awaitTask(Global::encryptAES(QStringLiteral("global # downloaded"), Config::globalPath())));
    Global::ruleData.clear();
    Profile::profileLoaded = false;
    awaitTask(Global::init());
    QVERIFY(Global::prefs);
    QCOMPARE(Global::ruleData, templateSource("rule"));
    QCOMPARE(Global::globalData, QStringLiteral("global # downloaded"));
    QCOMPARE(Global::signField.toStdString(), std::string(deploy::signField));
    // The profile finishes loading on its own.
    QTRY_VERIFY(Profile::profileLoaded);
  }
};

QTEST_GUILESS_MAIN(GlobalTemplatesTest)
#include "global_templates_test.moc"
