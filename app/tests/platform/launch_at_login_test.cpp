// Launch at login through the user's XDG autostart folder. The entry must start exactly
// the client's executable whatever its path holds: checked by reading the Exec line
// under the desktop entry rules, strictly, and by launching the entry with GLib (the
// launcher GNOME's session uses for autostart entries).
#include "platform/launch_at_login.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

const QString appName = QStringLiteral("orvan");

// Where every desktop looks for the user's autostart entries.
QString entryPath() {
  return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/") + appName +
         QStringLiteral(".desktop");
}

// The value of `key` in group [Desktop Entry], as written in the file.
std::optional<QString> rawValue(const QString& path, const QString& key) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  bool inMainGroup = false;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
    if (line.startsWith(u'[')) {
      inMainGroup = line == u"[Desktop Entry]";
    } else if (inMainGroup && line.startsWith(key + u'=')) {
      return line.sliced(key.size() + 1);
    }
  }
  return std::nullopt;
}

// The Exec value back to the program and its arguments, refusing anything the rules do
// not allow (so an escape that one lenient launcher forgives still fails here):
//  1. the escapes of a string value: \s \n \t \r \\ and no other;
//  2. arguments separated by spaces; an argument with a reserved character is quoted in
//     whole with double quotes, inside which ", `, $ and \ are escaped with a backslash;
//  3. "%%" is a literal '%'; any other field code is refused (the client writes none).
std::optional<QStringList> parseExec(const QString& written) {
  QString value;
  for (qsizetype i = 0; i < written.size(); ++i) {
    if (written[i] != u'\\') {
      value += written[i];
      continue;
    }
    if (++i == written.size()) {
      return std::nullopt;
    }
    switch (written[i].unicode()) {
      case u's':
        value += u' ';
        break;
      case u'n':
        value += u'\n';
        break;
      case u't':
        value += u'\t';
        break;
      case u'r':
        value += u'\r';
        break;
      case u'\\':
        value += u'\\';
        break;
      default:
        return std::nullopt;
    }
  }

  const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  QStringList arguments;
  QString current;
  bool inArgument = false;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == u' ') {
      if (inArgument) {
        arguments.append(current);
        current.clear();
        inArgument = false;
      }
      continue;
    }
    if (c == u'"') {
      if (inArgument) {
        return std::nullopt;  // quotes enclose a whole argument, never a part
      }
      for (++i;; ++i) {
        if (i == value.size()) {
          return std::nullopt;
        }
        const QChar q = value[i];
        if (q == u'"') {
          break;
        }
        if (q == u'`' || q == u'$') {
          return std::nullopt;
        }
        if (q == u'\\') {
          if (++i == value.size() || QStringLiteral("\"`$\\").indexOf(value[i]) < 0) {
            return std::nullopt;
          }
        }
        current += value[i];
      }
      if (i + 1 < value.size() && value[i + 1] != u' ') {
        return std::nullopt;
      }
      inArgument = true;
      continue;
    }
    if (reserved.contains(c)) {
      return std::nullopt;
    }
    current += c;
    inArgument = true;
  }
  if (inArgument) {
    arguments.append(current);
  }

  for (QString& argument : arguments) {
    QString literal;
    for (qsizetype i = 0; i < argument.size(); ++i) {
      if (argument[i] == u'%') {
        if (++i == argument.size() || argument[i] != u'%') {
          return std::nullopt;
        }
      }
      literal += argument[i];
    }
    argument = literal;
  }
  return arguments;
}

// A stand-in for the client at `path`: when started it records the path it was started
// by, which is the program path the launcher parsed out of the entry.
bool writeRecordingProgram(const QString& path) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    return false;
  }
  QFile program(path);
  if (!program.open(QIODevice::WriteOnly)) {
    return false;
  }
  program.write(
      "#!/bin/sh\n"
      "printf '%s\\n%s' \"$0\" \"$*\" > \"$ORVAN_LAUNCH_RECORD.part\"\n"
      "mv \"$ORVAN_LAUNCH_RECORD.part\" \"$ORVAN_LAUNCH_RECORD\"\n");
  return program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner);
}

void editEntry(const QString& from, const QString& to) {
  QFile file(entryPath());
  QVERIFY(file.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(file.readAll());
  file.close();
  const QString edited = from.isEmpty() ? text + to : QString(text).replace(from, to);
  QVERIFY2(edited != text, qPrintable(from));
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(edited.toUtf8());
}

}  // namespace

class LaunchAtLoginTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty(),
             "gio (libglib2.0-bin) is missing; scripts/install-deps installs it");
    QVERIFY(scratch_.isValid());
  }

  void cleanup() { QFile::remove(entryPath()); }

  void startsExactlyThisExecutable_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "orvan";
    QTest::newRow("spaces") << "Orvan Client/app dir";
    QTest::newRow("double quotes") << "say \"hello\"";
    QTest::newRow("single quote") << "it's mine";
    QTest::newRow("backslashes") << "back\\slash\\\\twice";
    QTest::newRow("dollar and backtick") << "$HOME `id` ${x}";
    QTest::newRow("percent") << "100% %u %%f";
    QTest::newRow("shell specials") << "a;b&c|d<e>f*g?h#i(j)k~l";
    QTest::newRow("tab and line break") << "tab\there\nnext line";
    QTest::newRow("non-ASCII") << "Programme ünï 加速";
    QTest::newRow("everything") << " lead \"q\" 'q' \\ $ ` % # ;";
  }

  void startsExactlyThisExecutable() {
    QFETCH(QString, folder);
    const QTemporaryDir install;
    QVERIFY(install.isValid());
    const QString executable = install.path() + u'/' + folder + QStringLiteral("/orvan client");
    QVERIFY(writeRecordingProgram(executable));
    const auto launch = createLaunchAtLogin(appName, executable);

    QVERIFY(!launch->isEnabled());
    QVERIFY(launch->enable());
    QVERIFY(launch->isEnabled());

    QCOMPARE(rawValue(entryPath(), QStringLiteral("Type")), QStringLiteral("Application"));
    const auto exec = rawValue(entryPath(), QStringLiteral("Exec"));
    QVERIFY(exec);
    const auto arguments = parseExec(*exec);
    QVERIFY2(arguments, qPrintable(*exec));
    // The program, then the argument that starts it quietly, in the tray.
    QVERIFY(arguments->size() >= 2);
    QCOMPARE(arguments->last(), QStringLiteral("--background"));
    QCOMPARE(arguments->at(arguments->size() - 2), executable);

    const QString record = scratch_.filePath(QStringLiteral("launched"));
    QFile::remove(record);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVAN_LAUNCH_RECORD"), record);
    QProcess gio;
    gio.setProcessEnvironment(environment);
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entryPath()});
    QVERIFY(gio.waitForFinished(60'000));
    QVERIFY2(gio.exitCode() == 0, gio.readAllStandardError().constData());
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(record); }, 60'000),
             "the entry did not start the program");
    QFile launched(record);
    QVERIFY(launched.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(launched.readAll()), executable + QStringLiteral("\n--background"));

    QVERIFY(launch->disable());
    QVERIFY(!launch->isEnabled());
    QVERIFY(!QFile::exists(entryPath()));
  }

  void state_data() {
    QTest::addColumn<QString>("from");  // "" appends `to`
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("as written") << ""
                                << "" << true;
    QTest::newRow("hidden by the user") << ""
                                        << "Hidden=true\n"
                                        << false;
    QTest::newRow("switched off in GNOME") << "X-GNOME-Autostart-enabled=true"
                                           << "X-GNOME-Autostart-enabled=false" << false;
    QTest::newRow("starts another program") << "Exec="
                                            << "Exec=/opt/other/orvan\nX-Old-Exec=" << false;
    QTest::newRow("keys of another group") << ""
                                           << "\n[Desktop Action quit]\nName=Quit\nHidden=true\n"
                                           << true;
  }

  // The entry's state as the desktop would read it after the user (or an older copy of
  // the client) touched it; enable() always brings back an entry that starts this
  // executable, and disable() removes it.
  void state() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, enabled);
    const auto launch = createLaunchAtLogin(appName, QStringLiteral("/opt/Orvan/orvan"));

    QVERIFY(launch->disable());
    QVERIFY(!launch->isEnabled());
    QVERIFY(launch->enable());
    if (!to.isEmpty()) {
      editEntry(from, to);
    }
    QCOMPARE(launch->isEnabled(), enabled);

    QVERIFY(launch->enable());
    QVERIFY(launch->isEnabled());
    QVERIFY(launch->disable());
    QVERIFY(!QFile::exists(entryPath()));
    QVERIFY(launch->disable());
  }

 private:
  QTemporaryDir scratch_;
};

QTEST_GUILESS_MAIN(LaunchAtLoginTest)

#include "launch_at_login_test.moc"
