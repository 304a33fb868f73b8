// Loading the profile: defaults, stored values of every kind (good, wrong kind, damaged
// JSON), the credential store with the move away from the old preferences keys, and a
// session without any credential store.
#include "state/profile.h"
#include "app/toast_overlay.h"
#include "platform/credential_store.h"
#include "platform/device_id.h"
#include "state/global.h"
#include "support/await_task.h"
#include "support/bus_without_services.h"

#include <deploy_settings.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

// Passing this flag as the first argument, with a preferences path as the second, makes main run
// the child side below instead of the test cases.
constexpr const char* noKeyringProbe = "--without-credential-store";

// The built-in backend, from the deploy settings' data and size, as a QString; it is the sole host
// expected whenever no usable host list is stored.
QString builtInBackend() {
  return QString::fromUtf8(deploy::backendUrl.data(),
                           static_cast<qsizetype>(deploy::backendUrl.size()));
}

// Replaces Global::prefs with a fresh INI-backed QSettings on the path; the old object is
// destroyed by the unique_ptr, so the next read comes from what the file holds.
void usePreferencesFile(const QString& path) {
  Global::prefs = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// Clears the loaded flag before awaiting Profile::init, so each call loads from the not-loaded
// state rather than after an earlier case's load.
void loadProfile() {
  Profile::profileLoaded = false;
  awaitTask(Profile::init());
}

QString storedSecret(const QString& key) {
  const CredentialResult result = awaitTask(CredentialStore::read(key));
  return result.status == CredentialResult::Status::ok ? result.value : QStringLiteral("<none>");
}

// The child side of the test without a credential store: loads a profile whose token only
// the old preferences key holds, then stores a new token, and reports what it saw.
int runWithoutCredentialStore(const QString& preferencesPath) {
  // Sets up an app window because the toast raised on load is looked up as a ToastOverlay child of
  // this window.
  QWidget window;
  window.resize(400, 760);
  Global::setAppWindow(&window);
  usePreferencesFile(preferencesPath);
  loadProfile();
  // The load's toast is deleted after being noted, so the later findChild can only see a toast
  // raised by storeSecret.
  auto* firstToast = window.findChild<ToastOverlay*>();
  const bool toldOnLoad = firstToast != nullptr;
  delete firstToast;
  awaitTask(Profile::storeSecret(QStringLiteral("token"), QStringLiteral("tk-new-in-memory")));
  const bool toldAgain = window.findChild<ToastOverlay*>() != nullptr;
  // Prints one key=value line per finding; the parent test searches stdout for these exact lines,
  // and the zero return is what its exit-code check expects.
  std::printf("token=%s\ntold=%d\ntoldAgain=%d\n", qPrintable(Profile::token), toldOnLoad,
              toldAgain);
  return 0;
}

}  // namespace

// Each case starts from a deleted preferences file in dir_ and a credential store without token or
// password, as init arranges.
class ProfileTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QString preferencesPath() const { return dir_.filePath(QStringLiteral("orvan.conf")); }

 private Q_SLOTS:
  // Removes the file and reopens prefs before clearing both secrets, so values from the previous
  // case reach neither the preferences nor the credential store.
  void init() {
    QFile::remove(preferencesPath());
    usePreferencesFile(preferencesPath());
    awaitTask(CredentialStore::remove(QStringLiteral("token")));
    awaitTask(CredentialStore::remove(QStringLiteral("password")));
  }

  void firstStartGivesTheDefaults() {
    loadProfile();
    QVERIFY(Profile::profileLoaded);
    QCOMPARE(Profile::hostList, QStringList{builtInBackend()});
    QCOMPARE(Profile::hostIndex, 0);
    // Each of the three version strings must be the default "20240101" when nothing is stored.
    for (const QString* version :
         {&Profile::appVersion, &Profile::ruleVersion, &Profile::globalVersion}) {
      QCOMPARE(*version, QStringLiteral("20240101"));
    }
    QCOMPARE(Profile::viewList, QJsonArray());
    QCOMPARE(Profile::promotion, QJsonObject());
    QCOMPARE(Profile::token, QString());
    QCOMPARE(Profile::userName, QString());
    QCOMPARE(Profile::password, QString());
    QCOMPARE(Profile::language, QString());
    QCOMPARE(Profile::platform, QStringLiteral("macos"));
    QVERIFY(!machineIdentifier().isEmpty());
    // The device id is the machine identifier passed through trimRight, which strips any trailing
    // carriage returns, line feeds and spaces.
    QCOMPARE(Profile::deviceId, Profile::trimRight(machineIdentifier()));
    // startupRun mirrors the launch-at-login object rather than any stored value.
    QCOMPARE(Profile::startupRun, Profile::launchAtLogin->isEnabled());
    // Loading writes nothing.
    QCOMPARE(Global::prefs->allKeys(), QStringList());
  }

  // Each row is a map written into the preferences, with the host list, host index, app version,
  // promotion and area count the load must produce from it.
  void storedValues_data() {
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QStringList>("hostList");
    QTest::addColumn<int>("hostIndex");
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<QJsonObject>("promotion");
    QTest::addColumn<int>("areas");

    const QStringList two{QStringLiteral("https://a.example"), QStringLiteral("https://b.example")};
    const QString promotionJson = QStringLiteral("{\"url\":\"https://promo.example/x\"}");
    const QJsonObject promotion{{QStringLiteral("url"), QStringLiteral("https://promo.example/x")}};
    const QString areasJson =
        QStringLiteral("[{\"code\":\"jp\",\"name\":\"日本\"},{\"code\":\"us\",\"name\":\"美国\"}]");

    QTest::newRow("index inside the list")
        << QVariantMap{{QStringLiteral("hostlist"), two}, {QStringLiteral("hostIndex"), 1}} << two
        << 1 << QStringLiteral("20240101") << QJsonObject() << 0;
    // An index of 3 against a two-host list falls back to 0, as do -1 and the string "one" in the
    // next rows.
    QTest::newRow("index past the list")
        << QVariantMap{{QStringLiteral("hostlist"), two}, {QStringLiteral("hostIndex"), 3}} << two
        << 0 << QStringLiteral("20240101") << QJsonObject() << 0;
    QTest::newRow("negative index")
        << QVariantMap{{QStringLiteral("hostlist"), two}, {QStringLiteral("hostIndex"), -1}} << two
        << 0 << QStringLiteral("20240101") << QJsonObject() << 0;
    QTest::newRow("index that is not a number")
        << QVariantMap{{QStringLiteral("hostlist"), two},
                       {QStringLiteral("hostIndex"), QStringLiteral("one")}}
        << two << 0 << QStringLiteral("20240101") << QJsonObject() << 0;
    QTest::newRow("a list of one host")
        << QVariantMap{{QStringLiteral("hostlist"),
                        QStringList{QStringLiteral("https://only.example")}}}
        << QStringList{QStringLiteral("https://only.example")} << 0 << QStringLiteral("20240101")
        << QJsonObject() << 0;
    QTest::newRow("an empty host list falls back to the built-in host")
        << QVariantMap{{QStringLiteral("hostlist"), QStringList()}} << QStringList{builtInBackend()}
        << 0 << QStringLiteral("20240101") << QJsonObject() << 0;
    // A stored empty string does not replace the default version; a non-empty one does.
    QTest::newRow("stored empty version")
        << QVariantMap{{QStringLiteral("appVersion"), QString()}} << QStringList{builtInBackend()}
        << 0 << QStringLiteral("20240101") << QJsonObject() << 0;
    QTest::newRow("stored version")
        << QVariantMap{{QStringLiteral("appVersion"), QStringLiteral("20250301")}}
        << QStringList{builtInBackend()} << 0 << QStringLiteral("20250301") << QJsonObject() << 0;
    QTest::newRow("promotion and areas")
        << QVariantMap{{QStringLiteral("promotion"), promotionJson},
                       {QStringLiteral("viewList"), areasJson}}
        << QStringList{builtInBackend()} << 0 << QStringLiteral("20240101") << promotion << 2;
    // Truncated JSON and JSON of the swapped kind (an array where an object is read, an object
    // where an array is read) both give an empty promotion and zero areas.
    QTest::newRow("damaged JSON counts as absent")
        << QVariantMap{{QStringLiteral("promotion"), QStringLiteral("{\"url\":")},
                       {QStringLiteral("viewList"), QStringLiteral("[{")}}
        << QStringList{builtInBackend()} << 0 << QStringLiteral("20240101") << QJsonObject() << 0;
    QTest::newRow("JSON of the wrong kind counts as absent")
        << QVariantMap{{QStringLiteral("promotion"), areasJson},
                       {QStringLiteral("viewList"), promotionJson}}
        << QStringList{builtInBackend()} << 0 << QStringLiteral("20240101") << QJsonObject() << 0;
  }

  void storedValues() {
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, hostList);
    QFETCH(int, hostIndex);
    QFETCH(QString, appVersion);
    QFETCH(QJsonObject, promotion);
    QFETCH(int, areas);
    // Each stored key and value from the row is set on the current prefs object.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
      Global::prefs->setValue(it.key(), it.value());
    }
    // Through the file, as at a real start.
    Global::prefs->sync();
    usePreferencesFile(preferencesPath());
    // Cleared first so that an expected empty promotion cannot be met by a value left from an
    // earlier row.
    Profile::promotion = QJsonObject();
    loadProfile();
    QCOMPARE(Profile::hostList, hostList);
    QCOMPARE(Profile::hostIndex, hostIndex);
    QCOMPARE(Profile::appVersion, appVersion);
    QCOMPARE(Profile::promotion, promotion);
    QCOMPARE(Profile::viewList.size(), areas);
  }

  void aDevelopmentBackendReplacesTheBuiltInOne() {
    // The variable is unset right after the load, so later cases see the built-in backend again.
    qputenv("ORVAN_BACKEND_URL", "https://127.0.0.1:8443");
    loadProfile();
    qunsetenv("ORVAN_BACKEND_URL");
    QCOMPARE(Profile::hostList, QStringList{QStringLiteral("https://127.0.0.1:8443")});
  }

  void theChosenAreaAndLaunchFlagAreNeverLoaded() {
    Global::prefs->setValue(QStringLiteral("viewCode"), QStringLiteral("jp"));
    Global::prefs->setValue(QStringLiteral("viewName"), QStringLiteral("日本"));
    Global::prefs->setValue(QStringLiteral("startupRun"), true);
    // launchAtLogin is reset before the load, and the stored startupRun of true must not show up
    // in Profile::startupRun.
    Profile::launchAtLogin.reset();
    loadProfile();
    QCOMPARE(Profile::viewName, QString());
    QCOMPARE(Profile::viewCode, QString());
    QVERIFY(!Profile::startupRun);  // the private session has no autostart entry
  }

  void secretsComeFromTheCredentialStore() {
    awaitTask(CredentialStore::write(QStringLiteral("token"), QStringLiteral("tk-stored")));
    // Non-ASCII text and embedded quotes must round-trip through the credential store unchanged.
    awaitTask(CredentialStore::write(QStringLiteral("password"), QStringLiteral("密码 \"x\"")));
    loadProfile();
    QCOMPARE(Profile::token, QStringLiteral("tk-stored"));
    QCOMPARE(Profile::password, QStringLiteral("密码 \"x\""));
  }

  // The load reads the old preference values, copies them into the credential store and removes
  // them from the preferences.
  void oldPreferenceKeysMoveIntoTheCredentialStoreOnce() {
    Global::prefs->setValue(QStringLiteral("token"), QStringLiteral("tk-legacy"));
    Global::prefs->setValue(QStringLiteral("password"), QStringLiteral("pw-legacy"));
    loadProfile();
    QCOMPARE(Profile::token, QStringLiteral("tk-legacy"));
    QCOMPARE(Profile::password, QStringLiteral("pw-legacy"));
    QCOMPARE(storedSecret(QStringLiteral("token")), QStringLiteral("tk-legacy"));
    QCOMPARE(storedSecret(QStringLiteral("password")), QStringLiteral("pw-legacy"));
    Global::prefs->sync();
    QVERIFY(!Global::prefs->contains(QStringLiteral("token")));
    QVERIFY(!Global::prefs->contains(QStringLiteral("password")));
    // Checks the raw file after sync, so no copy of either old value is left on disk.
    QFile file(preferencesPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("legacy"));
  }

  // When both places hold a token, the credential store's value wins and the preferences copy is
  // removed.
  void aStaleCopyInThePreferencesIsDropped() {
    awaitTask(CredentialStore::write(QStringLiteral("token"), QStringLiteral("tk-current")));
    Global::prefs->setValue(QStringLiteral("token"), QStringLiteral("tk-stale"));
    loadProfile();
    QCOMPARE(Profile::token, QStringLiteral("tk-current"));
    QVERIFY(!Global::prefs->contains(QStringLiteral("token")));
  }

  void storingASecretKeepsItOutOfThePreferences() {
    loadProfile();
    awaitTask(Profile::storeSecret(QStringLiteral("password"), QStringLiteral("new-pass")));
    QCOMPARE(Profile::password, QStringLiteral("new-pass"));
    QCOMPARE(storedSecret(QStringLiteral("password")), QStringLiteral("new-pass"));
    QVERIFY(!Global::prefs->contains(QStringLiteral("password")));
  }

  // Runs in a child process so that its session bus, environment and credential store are separate
  // from this process's own.
  void withoutACredentialStoreTheTokenLivesInMemoryAndTheUserIsToldOnce() {
    QTemporaryDir home;
    const QString preferences = home.filePath(QStringLiteral("orvan.conf"));
    {
      // Scoped so the QSettings is destroyed, and its value written to the file, before the child
      // starts.
      QSettings legacy(preferences, QSettings::IniFormat);
      legacy.setValue(QStringLiteral("token"), QStringLiteral("tk-legacy"));
    }
    // HOME and XDG_DATA_HOME point into the temporary directory, and GNOME_KEYRING_CONTROL is
    // removed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    const QString busConfig = home.filePath(QStringLiteral("bus.conf"));
    QVERIFY(writeBusWithoutServices(busConfig));
    QProcess child;
    child.setProcessEnvironment(environment);
    // A session bus of its own with no Secret Service on it, and none it could start.
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--config-file=") + busConfig, QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(), QString::fromLatin1(noKeyringProbe),
                 preferences});
    QVERIFY(child.waitForFinished(120000));
    const QString report = QString::fromUtf8(child.readAllStandardOutput());
    // On failure the message carries the child's stdout and stderr for diagnosis.
    QVERIFY2(child.exitCode() == 0,
             qPrintable(report + QString::fromUtf8(child.readAllStandardError())));
    // The old value still works for this run and stays where it was, since it could not
    // be moved; the new token lives in memory only.
    QVERIFY2(report.contains(QStringLiteral("token=tk-new-in-memory")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("told=1")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("toldAgain=0")), qPrintable(report));
    // The legacy token is still in the file because the move could not happen, and the new token
    // must never appear there.
    QSettings after(preferences, QSettings::IniFormat);
    QCOMPARE(after.value(QStringLiteral("token")).toString(), QStringLiteral("tk-legacy"));
    QFile file(preferences);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("tk-new-in-memory"));
  }

  // Only carriage return, line feed and space are stripped from the end; for example "abc\t\n"
  // loses the line feed, stops at the tab, and gives "abc\t". Leading and inner spaces stay.
  void trimRight_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("carriage return, line feed, space")
        << QStringLiteral("abc\r\n ") << QStringLiteral("abc");
    QTest::newRow("tab stays") << QStringLiteral("abc\t") << QStringLiteral("abc\t");
    QTest::newRow("tab before the tail stays")
        << QStringLiteral("abc\t\n") << QStringLiteral("abc\t");
    QTest::newRow("only line feeds") << QStringLiteral("\n\n\n") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("inner white space stays") << QStringLiteral(" a b ") << QStringLiteral(" a b");
    QTest::newRow("form feed stays") << QStringLiteral("id\f") << QStringLiteral("id\f");
  }

  void trimRight() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(Profile::trimRight(input), expected);
  }
};

int main(int argc, char** argv) {
  // Exactly two extra arguments with the probe flag first select the child run; any other command
  // line runs the test cases.
  if (argc == 3 && std::strcmp(argv[1], noKeyringProbe) == 0) {
    QApplication app(argc, argv);
    return runWithoutCredentialStore(QString::fromLocal8Bit(argv[2]));
  }
  QApplication app(argc, argv);
  ProfileTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "profile_test.moc"
