// The system proxy setters against the real settings stores of the test session: GNOME's
// GSettings (keyfile back end) and KDE's kioslaverc through kwriteconfig5, each read back
// by the desktop's own command-line tool. Every operation runs in a child process, as in
// the client: a fresh process sees the desktop as it is now (GSettings caches its schema
// list and its back end for the life of a process) and proves the values were saved, not
// only held in memory.
#include "platform/system_proxy.h"
#include "app/app_error.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The test binary doubles as the client: main() runs the probe instead of the test suite when
// argv[1] is this flag, so each operation happens in a fresh child process.
constexpr const char* probeFlag = "--proxy-probe";

// ---- the child side: one operation through createSystemProxy() ----

QCoro::Task<QString> attempt(SystemProxy& proxy, QStringList arguments) {
  // The first argument picks the operation. An empty or unknown one changes nothing and still
  // answers "ok", which is how a probe with no operation just reports the chosen setter. An
  // AppError becomes "error: <text>" on stdout, so the parent reads the failure as text instead of
  // seeing the child die.
  try {
    if (arguments.value(0) == u"set") {
      // Every kind except "https" is treated as HTTP.
      const auto kind =
          arguments.value(1) == u"https" ? SystemProxy::Kind::https : SystemProxy::Kind::http;
      // toUShort() yields 0 when the text is not a number or does not fit in 16 bits, so "70000"
      // would arrive as port 0.
      co_await proxy.setProxy(kind, arguments.value(2), arguments.value(3).toUShort());
    } else if (arguments.value(0) == u"clean") {
      co_await proxy.clean();
    } else if (arguments.value(0) == u"roundtrip") {
      // The user's settings taken, changed, and put back from what was taken.
      const QJsonObject snapshot = co_await proxy.snapshot();
      co_await proxy.clean();
      co_await proxy.restore(snapshot);
    }
  } catch (const AppError& error) {
    co_return QStringLiteral("error: ") + error.text();
  }
  co_return QStringLiteral("ok");
}

int runProbe(const QStringList& arguments) {
  const auto proxy = createSystemProxy();
  // The output is positional: line one is the setter's name and line two is "reaches" or "-". Line
  // three, the outcome, is printed only when an operation was given. probe() splits the output
  // back into these lines.
  std::printf("%s\n%s\n", qPrintable(proxy->name()), proxy->reachesSystem() ? "reaches" : "-");
  if (!arguments.isEmpty()) {
    std::printf("%s\n", QCoro::waitFor(attempt(*proxy, arguments)).toUtf8().constData());
  }
  return 0;
}

// ---- the parent side ----

struct ProbeRun {
  // The setter's name as createSystemProxy() chose it, for example "gnome", "kde" or "none".
  QString name;
  bool reachesSystem = false;
  // This stays empty when the probe ran without an operation.
  QString outcome;  // "ok" or "error: <text>"
};

// The current test is failed through qFail when the program runs longer than 60 s, crashes, fails
// to start or exits non-zero, and its stderr goes into the message. qFail only records the
// failure: the calling test keeps running with the empty string returned here.
QString run(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    // A non-normal exit (a crash or a failed start) has no meaningful exit code, so the process's
    // error string describes it instead.
    const QString how = process.exitStatus() == QProcess::NormalExit
                            ? QStringLiteral("exit code %1").arg(process.exitCode())
                            : process.errorString();
    QTest::qFail(
        qPrintable(program + u' ' + arguments.join(u' ') + QStringLiteral(" failed (") + how +
                   QStringLiteral("): ") + QString::fromUtf8(process.readAllStandardError())),
        __FILE__, __LINE__);
    return {};
  }
  QString output = QString::fromUtf8(process.readAllStandardOutput());
  // Only the one newline the tools append is removed. An empty value stays "", and a value that
  // really ends in a newline loses only the final one.
  if (output.endsWith(u'\n')) {
    output.chop(1);
  }
  return output;
}

// For example, the output "kde\nreaches\nok" becomes {"kde", true, "ok"}. value() turns a missing
// line into an empty string, so a probe without an operation gets an empty outcome.
ProbeRun probe(const QProcessEnvironment& environment, const QStringList& arguments = {}) {
  const QStringList lines =
      run(QCoreApplication::applicationFilePath(),
          QStringList{QString::fromLatin1(probeFlag)} + arguments, environment)
          .split(u'\n');
  return {lines.value(0), lines.value(1) == u"reaches", lines.value(2)};
}

QString gsettingsGet(const QString& schema, const QString& key) {
  return run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
}

void gsettingsSet(const QString& schema, const QString& key, const QString& value) {
  run(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
}

// Every KDE read and write goes to the "Proxy Settings" group of kioslaverc.
QStringList kdeArguments(const QString& key) {
  return {QStringLiteral("--file"),         QStringLiteral("kioslaverc"), QStringLiteral("--group"),
          QStringLiteral("Proxy Settings"), QStringLiteral("--key"),      key};
}

QString kdeRead(const QString& key) {
  return run(QStringLiteral("kreadconfig5"), kdeArguments(key));
}

void kdeWrite(const QString& key, const QString& value) {
  // "--" ends kwriteconfig's options, so a value such as "--delete" or "--help" is stored as data.
  // kdeValuesThatLookLikeOptions depends on this to prepare its rows.
  run(QStringLiteral("kwriteconfig5"), kdeArguments(key) << QStringLiteral("--") << value);
}

// (schema suffix or KDE key, value as the desktop's reader prints it)
using Expectations = std::vector<std::pair<QString, QString>>;

// Each entry is "<schema suffix> <key>", split at the first space. " mode" reads
// org.gnome.system.proxy mode, and ".http host" reads org.gnome.system.proxy.http host. A mismatch
// makes QVERIFY2 return from this helper only, so the remaining entries go unchecked while the
// caller carries on.
void expectGnome(const Expectations& expectations) {
  for (const auto& [where, expected] : expectations) {
    const qsizetype space = where.indexOf(u' ');
    const QString schema = QStringLiteral("org.gnome.system.proxy") + where.first(space);
    const QString key = where.sliced(space + 1);
    const QString actual = gsettingsGet(schema, key);
    QVERIFY2(actual == expected, qPrintable(schema + u' ' + key + QStringLiteral(": ") + actual +
                                            QStringLiteral(", expected ") + expected));
  }
}

// kreadconfig5 prints an empty line for a key that is absent. An empty expectation therefore
// accepts either an absent key or an empty one.
void expectKde(const Expectations& expectations) {
  for (const auto& [key, expected] : expectations) {
    const QString actual = kdeRead(key);
    QVERIFY2(actual == expected, qPrintable(key + QStringLiteral(": ") + actual +
                                            QStringLiteral(", expected ") + expected));
  }
}

// A desktop whose user had other proxy settings: a PAC file, a SOCKS proxy, other HTTP
// and HTTPS proxies. Cleaning must leave none of it switched on.
void makeGnomeDirty() {
  const QString proxy = QStringLiteral("org.gnome.system.proxy");
  // Mode "auto" together with an autoconfig URL puts a PAC file in use, which cleaning has to
  // switch off.
  gsettingsSet(proxy, QStringLiteral("mode"), QStringLiteral("auto"));
  gsettingsSet(proxy, QStringLiteral("autoconfig-url"),
               QStringLiteral("http://wpad.example/proxy.pac"));
  for (const auto& [child, port] :
       {std::pair{QStringLiteral(".http"), 3128}, std::pair{QStringLiteral(".https"), 3129},
        std::pair{QStringLiteral(".socks"), 1080}}) {
    gsettingsSet(proxy + child, QStringLiteral("host"), QStringLiteral("old.example"));
    gsettingsSet(proxy + child, QStringLiteral("port"), QString::number(port));
  }
  // The HTTP child's enabled flag is turned on as well, so gnomeClean can expect it to go back to
  // false.
  gsettingsSet(proxy + QStringLiteral(".http"), QStringLiteral("enabled"), QStringLiteral("true"));
}

// gsettings prints strings in single quotes, so "''" is an empty string, while numbers and
// booleans come out bare.
const Expectations gnomeClean{
    {QStringLiteral(" mode"), QStringLiteral("'none'")},
    {QStringLiteral(" autoconfig-url"), QStringLiteral("''")},
    {QStringLiteral(".http host"), QStringLiteral("''")},
    {QStringLiteral(".http port"), QStringLiteral("0")},
    {QStringLiteral(".http enabled"), QStringLiteral("false")},
    {QStringLiteral(".https host"), QStringLiteral("''")},
    {QStringLiteral(".https port"), QStringLiteral("0")},
    {QStringLiteral(".socks host"), QStringLiteral("''")},
    {QStringLiteral(".socks port"), QStringLiteral("0")},
};

void makeKdeDirty() {
  // ProxyType "2" goes with the config script written next. kdeClean expects "0" once the settings
  // are cleaned.
  kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("2"));
  kdeWrite(QStringLiteral("Proxy Config Script"), QStringLiteral("http://wpad.example/proxy.pac"));
  kdeWrite(QStringLiteral("httpProxy"), QStringLiteral("http://old.example 3128"));
  kdeWrite(QStringLiteral("httpsProxy"), QStringLiteral("http://old.example 3129"));
  kdeWrite(QStringLiteral("socksProxy"), QStringLiteral("socks://old.example 1080"));
}

// An empty QString here accepts either a removed key or a blanked one, because kreadconfig5 prints
// both the same way.
const Expectations kdeClean{
    {QStringLiteral("ProxyType"), QStringLiteral("0")},
    {QStringLiteral("Proxy Config Script"), QString()},
    {QStringLiteral("httpProxy"), QString()},
    {QStringLiteral("httpsProxy"), QString()},
    {QStringLiteral("socksProxy"), QString()},
};

}  // namespace

class SystemProxyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // dbus-monitor is needed by kdeTellsRunningApplications, and kwriteconfig5 is needed for the
    // links made below.
    for (const char* tool : {"gsettings", "kwriteconfig5", "kreadconfig5", "dbus-monitor"}) {
      const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool));
      QVERIFY2(!path.isEmpty(),
               qPrintable(QString::fromLatin1(tool) +
                          QStringLiteral(" is missing; scripts/install-deps installs it")));
      if (qstrcmp(tool, "kwriteconfig5") == 0) {
        kwriteconfig_ = path;
      }
    }
    QVERIFY(scratch_.isValid());
    // The "empty" folder serves as a PATH with no tools and as an XDG_DATA_DIRS with no schemas.
    QVERIFY(QDir().mkpath(scratch_.filePath(QStringLiteral("empty"))));
    // Folders that stand in for PATH: one with nothing, one per name of KDE's tool.
    for (const QString& name : {QStringLiteral("kwriteconfig5"), QStringLiteral("kwriteconfig6")}) {
      // Each folder holds a link, named like the folder, to the real kwriteconfig5. A row that
      // puts one folder on PATH therefore offers the setter exactly that name of the tool.
      QVERIFY(QDir().mkpath(scratch_.filePath(name)));
      QVERIFY(QFile::link(kwriteconfig_, scratch_.filePath(name + u'/' + name)));
    }
  }

  void choosesSetter_data() {
    QTest::addColumn<QString>("desktop");    // XDG_CURRENT_DESKTOP, "" for none
    QTest::addColumn<bool>("forcedSet");     // whether ORVAN_SYSTEM_PROXY is set at all
    QTest::addColumn<QString>("forced");     // its value
    QTest::addColumn<QString>("kdeWriter");  // the kwriteconfig on PATH, "" for none
    QTest::addColumn<bool>("gnomeSchema");   // GNOME's proxy schema installed
    QTest::addColumn<QString>("expected");

    // A null forced value leaves ORVAN_SYSTEM_PROXY unset. The last row shows that this differs
    // from setting it to "".
    const auto row = [](const char* name, const char* desktop, const char* forced,
                        const char* kdeWriter, bool gnomeSchema, const char* expected) {
      QTest::newRow(name) << QString::fromUtf8(desktop) << (forced != nullptr)
                          << QString::fromUtf8(forced) << QString::fromUtf8(kdeWriter)
                          << gnomeSchema << QString::fromUtf8(expected);
    };
    const char* unset = nullptr;
    const char* kw5 = "kwriteconfig5";
    row("no desktop, GNOME schema", "", unset, "", true, "gnome");
    row("no desktop, nothing installed", "", unset, "", false, "none");
    row("GNOME session with KDE's tool installed", "ubuntu:GNOME", unset, kw5, true, "gnome");
    row("KDE session", "KDE", unset, kw5, true, "kde");
    row("KDE session with kwriteconfig6", "KDE", unset, "kwriteconfig6", false, "kde");
    // In a KDE session that lacks kwriteconfig, detection falls through to GNOME because its
    // schema is installed.
    row("KDE session without kwriteconfig", "KDE", unset, "", true, "gnome");
    row("KDE session without any tool or schema", "KDE", unset, "", false, "none");
    row("forced none in a KDE session", "KDE", "none", kw5, true, "none");
    row("forced gnome in a KDE session", "KDE", "gnome", kw5, true, "gnome");
    row("forced kde outside KDE", "", "kde", kw5, true, "kde");
    // A forced value counts even with surrounding spaces and different letter case.
    row("forced, spelled loosely", "", " KDE ", kw5, true, "kde");
    row("forced gnome without the schema", "", "gnome", "", false, "gnome");
    row("forced kde without kwriteconfig", "", "kde", "", true, "kde");
    // Forced values that are not recognised are ignored, and detection decides from the desktop as
    // if nothing were forced.
    row("unknown value: detection", "KDE", "windows", kw5, true, "kde");
    row("macos on Linux: detection", "", "macos", "", true, "gnome");
    row("empty value: detection", "", "", "", false, "none");
  }

  void choosesSetter() {
    QFETCH(QString, desktop);
    QFETCH(bool, forcedSet);
    QFETCH(QString, forced);
    QFETCH(QString, kdeWriter);
    QFETCH(bool, gnomeSchema);
    QFETCH(QString, expected);

    // reachesSystem follows the choice, not whether the desktop is usable: forced gnome without
    // the schema still reaches the system.
    const ProbeRun chosen = probe(desktopEnvironment(
        desktop, forcedSet ? std::optional(forced) : std::nullopt, kdeWriter, gnomeSchema));
    QCOMPARE(chosen.name, expected);
    QCOMPARE(chosen.reachesSystem, expected != u"none");
  }

  void forcedSetterWithoutItsDesktop_data() {
    QTest::addColumn<QString>("forced");
    QTest::addColumn<bool>("gnomeSchema");
    QTest::addColumn<QStringList>("operation");
    const QString gnome = QStringLiteral("gnome");
    const QString kde = QStringLiteral("kde");
    const QStringList set{QStringLiteral("set"), QStringLiteral("http"),
                          QStringLiteral("127.0.0.1"), QStringLiteral("7890")};
    // A bare clean must fail too, not only a set.
    const QStringList clean{QStringLiteral("clean")};
    QTest::newRow("gnome without the schema, set") << gnome << false << set;
    QTest::newRow("gnome without the schema, clean") << gnome << false << clean;
    // The KDE rows keep GNOME's schema installed. A forced kde that quietly fell back to GNOME
    // would then succeed and fail the row.
    QTest::newRow("kde without kwriteconfig, set") << kde << true << set;
    QTest::newRow("kde without kwriteconfig, clean") << kde << true << clean;
  }

  // A setter forced where its desktop is missing reports an error; it neither aborts the
  // process (GSettings does, for a missing schema) nor pretends to have worked.
  void forcedSetterWithoutItsDesktop() {
    QFETCH(QString, forced);
    QFETCH(bool, gnomeSchema);
    QFETCH(QStringList, operation);

    // No kwriteconfig on PATH in either case.
    const ProbeRun result =
        probe(desktopEnvironment(QString(), forced, QString(), gnomeSchema), operation);
    // "error: " is 7 characters, so a size above 8 requires at least two characters of explanation
    // after it.
    QVERIFY2(result.outcome.startsWith(u"error: ") && result.outcome.size() > 8,
             qPrintable(result.outcome));
  }

  void gnomeRefusesWrite_data() {
    QTest::addColumn<QStringList>("operation");
    QTest::newRow("set") << QStringList{QStringLiteral("set"), QStringLiteral("https"),
                                        QStringLiteral("127.0.0.1"), QStringLiteral("7890")};
    QTest::newRow("clean") << QStringList{QStringLiteral("clean")};
  }

  // A settings store that refuses the write (here: the keyfile's folder cannot be
  // created) is an error for the caller, not a silent no-op.
  void gnomeRefusesWrite() {
    QFETCH(QStringList, operation);
    // The folder "blocked-config" replaces XDG_CONFIG_HOME for this child only, so the session's
    // real store is untouched.
    const QString config = scratch_.filePath(QStringLiteral("blocked-config"));
    QVERIFY(QDir().mkpath(config + QStringLiteral("/glib-2.0")));
    // A plain file takes the place where the keyfile's settings folder would go, so that folder
    // cannot be created.
    QFile blocker(config + QStringLiteral("/glib-2.0/settings"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto environment = forcedEnvironment(QStringLiteral("gnome"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    const QString outcome = probe(environment, operation).outcome;
    QVERIFY2(outcome.startsWith(u"error: "), qPrintable(outcome));
  }

  void gnomeSetter_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<int>("httpsPort");
    QTest::newRow("loopback") << "127.0.0.1" << 7890 << 7890;
    // Both ends of the valid port range are covered: 65535 and 1.
    QTest::newRow("IPv6, port limits") << "::1" << 65535 << 1;
    QTest::newRow("name") << "localhost" << 8080 << 8443;
  }

  // Set the HTTP and the HTTPS proxy over somebody else's settings, then clean.
  void gnomeSetter() {
    QFETCH(QString, host);
    QFETCH(int, httpPort);
    QFETCH(int, httpsPort);
    const auto environment = forcedEnvironment(QStringLiteral("gnome"));
    // The other user's settings are set first, so the setter has to overwrite its host, port and
    // mode rather than write into empty keys.
    makeGnomeDirty();

    QCOMPARE(probe(environment, setArguments(QStringLiteral("http"), host, httpPort)).outcome,
             QStringLiteral("ok"));
    QCOMPARE(probe(environment, setArguments(QStringLiteral("https"), host, httpsPort)).outcome,
             QStringLiteral("ok"));
    // gsettings prints string values quoted and ports bare.
    const QString quotedHost = u'\'' + host + u'\'';
    expectGnome({{QStringLiteral(" mode"), QStringLiteral("'manual'")},
                 {QStringLiteral(".http host"), quotedHost},
                 {QStringLiteral(".http port"), QString::number(httpPort)},
                 {QStringLiteral(".http enabled"), QStringLiteral("true")},
                 {QStringLiteral(".https host"), quotedHost},
                 {QStringLiteral(".https port"), QString::number(httpsPort)}});

    QCOMPARE(probe(environment, {QStringLiteral("clean")}).outcome, QStringLiteral("ok"));
    // Clean also has to blank the SOCKS entry and the PAC URL, which the set calls never touched.
    expectGnome(gnomeClean);
  }

  void kdeSetter_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("stored");  // as KDE's proxy settings page writes it
    QTest::newRow("loopback") << "127.0.0.1" << 7890 << "http://127.0.0.1 7890";
    // The stored form puts an IPv6 address in brackets.
    QTest::newRow("IPv6") << "::1" << 65535 << "http://[::1] 65535";
    QTest::newRow("name") << "localhost" << 1 << "http://localhost 1";
  }

  void kdeSetter() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, stored);
    const auto environment = forcedEnvironment(QStringLiteral("kde"));
    makeKdeDirty();

    // Both kinds get the same host and port, so both keys must hold the same stored string.
    for (const QString& kind : {QStringLiteral("http"), QStringLiteral("https")}) {
      QCOMPARE(probe(environment, setArguments(kind, host, port)).outcome, QStringLiteral("ok"));
    }
    expectKde({{QStringLiteral("ProxyType"), QStringLiteral("1")},
               {QStringLiteral("httpProxy"), stored},
               {QStringLiteral("httpsProxy"), stored}});

    QCOMPARE(probe(environment, {QStringLiteral("clean")}).outcome, QStringLiteral("ok"));
    expectKde(kdeClean);
  }

  // Values are handed to kwriteconfig as values, never as options, whatever they begin
  // with: a user's own settings come back exactly.
  void kdeValuesThatLookLikeOptions_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("an exception list") << "NoProxyFor"
                                       << "-.internal.example,localhost";
    QTest::newRow("kwriteconfig's own option") << "NoProxyFor"
                                               << "--delete";
    QTest::newRow("a script address") << "Proxy Config Script"
                                      << "--help";
  }

  void kdeValuesThatLookLikeOptions() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    // The dirty settings are written first, then the option-like value. After the round trip
    // (snapshot, clean, restore) the untouched ProxyType and httpProxy must also come back,
    // because the clean removed them in between.
    makeKdeDirty();
    kdeWrite(key, value);
    QCOMPARE(probe(forcedEnvironment(QStringLiteral("kde")), {QStringLiteral("roundtrip")}).outcome,
             QStringLiteral("ok"));
    expectKde({{key, value},
               {QStringLiteral("ProxyType"), QStringLiteral("2")},
               {QStringLiteral("httpProxy"), QStringLiteral("http://old.example 3128")}});
  }

  // Running KDE applications re-read kioslaverc only when KIO's scheduler signal tells
  // them to.
  void kdeTellsRunningApplications() {
    QProcess monitor;
    // The monitor starts before the probe runs and matches only that interface's signals, so a
    // signal sent early cannot be missed.
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--session"),
                   QStringLiteral("type='signal',interface='org.kde.KIO.Scheduler'")});
    // dbus-monitor hands its own bus name back once it is a monitor: from then on it
    // sees every signal.
    QVERIFY2(readUntil(monitor, "member=NameLost"), "dbus-monitor did not start");

    QCOMPARE(probe(forcedEnvironment(QStringLiteral("kde")), {QStringLiteral("clean")}).outcome,
             QStringLiteral("ok"));
    QVERIFY2(readUntil(monitor,
                       "path=/KIO/Scheduler; interface=org.kde.KIO.Scheduler; "
                       "member=reparseSlaveConfiguration"),
             "no reparseSlaveConfiguration signal");
    // dbus-monitor never ends by itself.
    monitor.kill();
    monitor.waitForFinished();
  }

  // The setter of a system it cannot reach changes nothing anywhere.
  void unreachableSetterChangesNothing() {
    // The setter is forced to "none" while both desktops carry other settings, so any write by it
    // would show.
    const auto environment = forcedEnvironment(QStringLiteral("none"));
    makeGnomeDirty();
    makeKdeDirty();
    const QString kioslaverc =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/kioslaverc");
    // kioslaverc is compared byte for byte. A file missing both before and after reads as empty
    // both times, which also counts as equal.
    const QByteArray kdeBefore = fileContents(kioslaverc);

    // The "none" setter reports success for set and clean while changing nothing.
    QCOMPARE(
        probe(environment, setArguments(QStringLiteral("http"), QStringLiteral("127.0.0.1"), 7890))
            .outcome,
        QStringLiteral("ok"));
    QCOMPARE(probe(environment, {QStringLiteral("clean")}).outcome, QStringLiteral("ok"));
    // makeGnomeDirty left mode 'auto' and host 'old.example'; both must still be there.
    expectGnome({{QStringLiteral(" mode"), QStringLiteral("'auto'")},
                 {QStringLiteral(".http host"), QStringLiteral("'old.example'")}});
    QCOMPARE(fileContents(kioslaverc), kdeBefore);
  }

 private:
  // The session of the test with one desktop set up as a row describes it.
  [[nodiscard]] QProcessEnvironment desktopEnvironment(const QString& desktop,
                                                       const std::optional<QString>& forced,
                                                       const QString& kdeWriter,
                                                       bool gnomeSchema) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables are removed first, so the test session's own desktop or forced value cannot
    // leak into a row.
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.remove(QStringLiteral("ORVAN_SYSTEM_PROXY"));
    if (!desktop.isEmpty()) {
      environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    }
    if (forced) {
      environment.insert(QStringLiteral("ORVAN_SYSTEM_PROXY"), *forced);
    }
    // PATH is replaced, not extended, so the only kwriteconfig the child can find is the one the
    // row named.
    environment.insert(
        QStringLiteral("PATH"),
        scratch_.filePath(kdeWriter.isEmpty() ? QStringLiteral("empty") : kdeWriter));
    if (!gnomeSchema) {
      // GSettings looks for schemas only in these places.
      environment.remove(QStringLiteral("GSETTINGS_SCHEMA_DIR"));
      // Pointing XDG_DATA_DIRS at an empty folder, with GSETTINGS_SCHEMA_DIR removed, leaves
      // GSettings with no proxy schema.
      environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                         scratch_.filePath(QStringLiteral("empty")));
    }
    return environment;
  }

  // The real PATH and schemas are kept and the desktop variable is removed, so only the forced
  // value picks the setter.
  [[nodiscard]] static QProcessEnvironment forcedEnvironment(const QString& setter) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.insert(QStringLiteral("ORVAN_SYSTEM_PROXY"), setter);
    return environment;
  }

  static QStringList setArguments(const QString& kind, const QString& host, int port) {
    return {QStringLiteral("set"), kind, host, QString::number(port)};
  }

  static QByteArray fileContents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Reads the process's output until it contains `text`; false if the process ends or
  // a minute passes first.
  static bool readUntil(QProcess& process, const char* text) {
    QByteArray seen;
    while (!seen.contains(text)) {
      if (!process.waitForReadyRead(60'000)) {
        return false;
      }
      seen += process.readAllStandardOutput();
    }
    return true;
  }

  // This holds the empty folder, the tool links and the blocked config folder for the whole run.
  QTemporaryDir scratch_;
  // The real kwriteconfig5 path that the scratch links point to.
  QString kwriteconfig_;
};

int main(int argc, char** argv) {
  // Unlike the keeper test, the probe takes a varying number of arguments. mid(2) drops the
  // program path and the flag, leaving the operation.
  if (argc >= 2 && qstrcmp(argv[1], probeFlag) == 0) {
    QCoreApplication app(argc, argv);
    return runProbe(QCoreApplication::arguments().mid(2));
  }
  QCoreApplication app(argc, argv);
  SystemProxyTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "system_proxy_test.moc"
