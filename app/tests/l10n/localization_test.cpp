// Languages: locale resolution, the two text sets and the catalogue behind the Chinese
// one, and what a change of language updates.
#include "app/app_error.h"
#include "engine/assets.h"
#include "engine/template_filler.h"
#include "l10n/app_localizations.h"
#include "l10n/language.h"
#include "l10n/traffic_text.h"
#include "state/global.h"
#include "state/profile.h"

#include <QDomDocument>
#include <QFile>
#include <QJsonObject>
#include <QTest>
#include <QTranslator>

class LocalizationTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void resolution_data() {
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("resolvedName");
    QTest::addColumn<QString>("languageCode");
    QTest::addColumn<QString>("title");
    QTest::newRow("following a Chinese system")
        << QLocale(QStringLiteral("zh_CN")) << QString() << QStringLiteral("zh_CN")
        << QStringLiteral("zh") << QStringLiteral("Orvan加速器");
    QTest::newRow("English chosen on a Chinese system")
        << QLocale(QStringLiteral("zh_CN")) << QStringLiteral("en") << QStringLiteral("en_US")
        << QStringLiteral("en") << QStringLiteral("Orvan");
    QTest::newRow("Chinese chosen on a Taiwanese system: the system locale stays")
        << QLocale(QStringLiteral("zh_TW")) << QStringLiteral("zh") << QStringLiteral("zh_TW")
        << QStringLiteral("zh") << QStringLiteral("Orvan加速器");
    QTest::newRow("Chinese chosen on an English system")
        << QLocale(QStringLiteral("en_GB")) << QStringLiteral("zh") << QStringLiteral("zh_CN")
        << QStringLiteral("zh") << QStringLiteral("Orvan加速器");
    QTest::newRow("following a German system gets English")
        << QLocale(QStringLiteral("de_DE")) << QString() << QStringLiteral("de_DE")
        << QStringLiteral("de") << QStringLiteral("Orvan");
    QTest::newRow("a choice this client never writes follows the system")
        << QLocale(QStringLiteral("en_US")) << QStringLiteral("fr") << QStringLiteral("en_US")
        << QStringLiteral("en") << QStringLiteral("Orvan");
  }

  void resolution() {
    QFETCH(QLocale, system);
    QFETCH(QString, choice);
    QFETCH(QString, resolvedName);
    QFETCH(QString, languageCode);
    QFETCH(QString, title);
    const QLocale resolved = resolveAppLocale(system, choice);
    QCOMPARE(resolved.name(), resolvedName);
    QCOMPARE(Profile::languageCode, languageCode);
    QCOMPARE(AppLocalizations::lookup(resolved).appTitle(), title);
  }

  void theTwoTextSets_data() {
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    const AppLocalizations& zh = AppLocalizations::chinese();
    const AppLocalizations& en = AppLocalizations::english();
    QTest::newRow("title") << zh.appTitle() << en.appTitle();
    QTest::newRow("no server") << zh.noValidServer() << en.noValidServer();
    QTest::newRow("device id") << zh.getDeviceIdFailed() << en.getDeviceIdFailed();
    QTest::newRow("exit") << zh.exitApp() << en.exitApp();
    QTest::newRow("choose view") << zh.chooseView() << en.chooseView();
    // Texts of screens that come later are in the catalogue already; the warning keeps
    // its line break, the field label its full-width colon unlike the header's prefix.
    QTest::newRow("global warning") << zh.globalModeWarning() << en.globalModeWarning();
    QTest::newRow("user name label") << zh.userNameLabel() << en.userNameLabel();
    QTest::newRow("user prefix") << zh.userPrefix() << en.userPrefix();
    QTest::newRow("follow system") << zh.followSystem() << en.followSystem();
    QTest::newRow("cancel") << zh.cancel() << en.cancel();
  }

  void theTwoTextSets() {
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    static const QHash<QString, QString> expected{
        {QStringLiteral("Orvan加速器"), QStringLiteral("Orvan")},
        {QStringLiteral("没有可用线路"), QStringLiteral("No valid server")},
        {QStringLiteral("获取设备ID失败"), QStringLiteral("Get device id failed.")},
        {QStringLiteral("退出程序"), QStringLiteral("Exit app")},
        {QStringLiteral("选择线路"), QStringLiteral("Choose view")},
        {QStringLiteral("确定要开启全局模式，\n这样访问本地网络会慢的哦？"),
         QStringLiteral("Speed will slow because of global modal, Are you sure?")},
        {QStringLiteral("用户："), QStringLiteral("Username:")},
        {QStringLiteral("用户: "), QStringLiteral("User: ")},
        {QStringLiteral("跟随系统"), QStringLiteral("System")},
        {QStringLiteral("取消"), QStringLiteral("Cancel")},
    };
    QVERIFY2(expected.contains(chinese), qPrintable(chinese));
    QCOMPARE(english, expected.value(chinese));
  }

  // Every entry of the catalogue is translated and reaches the compiled program: a text
  // added to the code without its Chinese form would show in English to Chinese users.
  void everyCatalogueEntryIsTranslatedAndCompiledIn() {
    QFile source(QStringLiteral(ORVAN_SOURCE_DIR "/app/src/l10n/translations/orvan_zh_CN.ts"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QDomDocument catalogue;
    QVERIFY(catalogue.setContent(&source));
    QTranslator compiled;
    QVERIFY(compiled.load(QStringLiteral(":/i18n/orvan_zh_CN.qm")));
    const QDomNodeList messages = catalogue.elementsByTagName(QStringLiteral("message"));
    QVERIFY(messages.size() > 0);
    for (int i = 0; i < messages.size(); ++i) {
      const QDomElement message = messages.at(i).toElement();
      const QByteArray context =
          message.parentNode().firstChildElement(QStringLiteral("name")).text().toUtf8();
      const QString text = message.firstChildElement(QStringLiteral("source")).text();
      const QDomElement translation = message.firstChildElement(QStringLiteral("translation"));
      QVERIFY2(!translation.text().isEmpty() && !translation.hasAttribute(QStringLiteral("type")),
               qPrintable(text));
      // A source standing for two texts is told apart by its comment.
      const QByteArray comment =
          message.firstChildElement(QStringLiteral("comment")).text().toUtf8();
      QCOMPARE(compiled.translate(context.constData(), text.toUtf8().constData(),
                                  comment.isEmpty() ? nullptr : comment.constData()),
               translation.text());
    }
  }

  void aChangeOfLanguageRetitlesTheWindowAndMarksTheTray() {
    QWidget window;
    Global::setAppWindow(&window);
    Global::localizations = nullptr;
    Global::trayNeedsRebuild = false;

    Global::changeLocalization(AppLocalizations::chinese());
    QCOMPARE(window.windowTitle(), QStringLiteral("Orvan加速器"));
    QVERIFY(Global::trayNeedsRebuild);
    QCOMPARE(Profile::languageCode, QStringLiteral("zh"));

    // The same language again touches neither, but still sets the language code.
    window.setWindowTitle(QStringLiteral("untouched"));
    Global::trayNeedsRebuild = false;
    Profile::languageCode = QStringLiteral("zh-Hant");
    Global::changeLocalization(AppLocalizations::chinese());
    QCOMPARE(window.windowTitle(), QStringLiteral("untouched"));
    QVERIFY(!Global::trayNeedsRebuild);
    QCOMPARE(Profile::languageCode, QStringLiteral("zh"));

    Global::changeLocalization(AppLocalizations::english());
    QCOMPARE(window.windowTitle(), QStringLiteral("Orvan"));
    QVERIFY(Global::trayNeedsRebuild);
    Global::setAppWindow(nullptr);
  }

  void setLanguageStoresTheChoiceAndResolvesAgain() {
    QTemporaryDir dir;
    Global::prefs = std::make_unique<QSettings>(dir.filePath(QStringLiteral("orvan.conf")),
                                                QSettings::IniFormat);
    Global::setLanguage(QStringLiteral("zh"));
    QCOMPARE(Profile::language, QStringLiteral("zh"));
    QCOMPARE(Global::prefs->value(QStringLiteral("language")).toString(), QStringLiteral("zh"));
    QVERIFY(Global::l10n().isChinese());
    Global::setLanguage(QStringLiteral("en"));
    QVERIFY(!Global::l10n().isChinese());
  }

  // Messages raised below the screens (system proxy, credential store, engine, start-up)
  // reach the user in the active language too, including before any page has built.
  void errorsBelowTheScreensFollowTheLanguage_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("missingAsset");
    QTest::addColumn<QString>("missingField");
    QTest::newRow("zh") << QStringLiteral("zh")
                        << QStringLiteral("应用文件 assets/none.dat 缺失，请重新安装Orvan")
                        << QStringLiteral("服务器信息缺少文本“host”");
    QTest::newRow("en") << QStringLiteral("en")
                        << QStringLiteral(
                               "The application file assets/none.dat is missing; please "
                               "reinstall Orvan")
                        << QStringLiteral("The server description has no text \"host\"");
  }

  void errorsBelowTheScreensFollowTheLanguage() {
    QFETCH(QString, choice);
    QFETCH(QString, missingAsset);
    QFETCH(QString, missingField);
    Profile::language = choice;
    Global::resolveLocale();
    const auto messageOf = [](const auto& raise) {
      try {
        raise();
      } catch (const AppError& error) {
        return error.text();
      }
      return QString();
    };
    QCOMPARE(messageOf([] { Assets::read(QStringLiteral("assets/none.dat")); }), missingAsset);
    QCOMPARE(messageOf([] {
               fillTemplate(QStringLiteral("x"), QJsonObject{{QStringLiteral("port"), 1}});
             }),
             missingField);
    Profile::language.clear();
    Global::resolveLocale();
  }

  // Amounts of traffic read alike in both languages; the unit is chosen on the figure as
  // it is shown, so no figure reads 1000 or more of a unit.
  void trafficAmounts_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing") << quint64{0} << QStringLiteral("0 B");
    QTest::newRow("whole bytes") << quint64{999} << QStringLiteral("999 B");
    QTest::newRow("a thousand bytes") << quint64{1000} << QStringLiteral("1.0 KB");
    QTest::newRow("kilobytes, 1024 each") << quint64{1536} << QStringLiteral("1.5 KB");
    QTest::newRow("just below a thousand") << quint64{1023897} << QStringLiteral("999.9 KB");
    QTest::newRow("rounding up to a thousand") << quint64{1023949} << QStringLiteral("1.0 MB");
    QTest::newRow("megabytes") << quint64{35} * 1024 * 1024 << QStringLiteral("35.0 MB");
    QTest::newRow("gigabytes") << quint64{1288490189} << QStringLiteral("1.2 GB");
    QTest::newRow("beyond the last unit") << (quint64{5} << 40) << QStringLiteral("5120.0 GB");
  }

  void trafficAmounts() {
    QFETCH(quint64, bytes);
    QFETCH(QString, shown);
    QCOMPARE(trafficText::amount(bytes), shown);
    QCOMPARE(trafficText::rate(bytes), shown + QStringLiteral("/s"));
  }

  void theLanguageSheetEntries() {
    const auto& entries = chooseableLanguages();
    QCOMPARE(entries[0].code(), QStringLiteral("zh"));
    QCOMPARE(entries[0].displayName, QStringLiteral("简体中文"));
    QCOMPARE(entries[1].code(), QStringLiteral("en"));
    QCOMPARE(entries[1].displayName, QStringLiteral("English"));
  }
};

QTEST_MAIN(LocalizationTest)
#include "localization_test.moc"
