#include "platform/launch_at_login.h"

#include "platform/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// What a start at login passes the client: it comes up in the tray, without its window.
const QString quietStart = QStringLiteral(" ") + QLatin1String(launchAtLoginArgument);

QString programValue(const QString& executablePath) {
  const QString program = DesktopEntry::quoteExecArgument(executablePath);
  // A literal '%' must be written "%%", but GLib (and so GNOME's session) looks for the
  // program under the written name before it expands anything, finds no "100%%/orvan" and
  // drops the entry. Started through env, the doubled '%' is only ever expanded.
  if (executablePath.contains(u'%')) {
    return QStringLiteral("/usr/bin/env ") + program;
  }
  return program;
}

QString execValue(const QString& executablePath) {
  return programValue(executablePath) + quietStart;
}

// An entry in the user's XDG autostart folder, which GNOME, KDE and the other desktops
// start at login. The file name is the application's; the entry counts as ours only if
// it starts this very executable, so an entry left by a copy of the client elsewhere is
// rewritten by enable().
class XdgAutostartEntry final : public LaunchAtLogin {
 public:
  XdgAutostartEntry(const QString& appName, const QString& executablePath)
      : appName_(appName),
        exec_(execValue(executablePath)),
        olderExec_(programValue(executablePath)),
        path_(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/autostart/") + appName + QStringLiteral(".desktop")),
        hasProgram_(!executablePath.isEmpty()) {}

  [[nodiscard]] bool isEnabled() const override {
    const auto keys = DesktopEntry::readMainGroup(path_);
    // An entry of an earlier client started the program without the argument: still ours.
    const QString exec = keys ? keys->value(QStringLiteral("Exec")) : QString();
    if (!keys || (exec != exec_ && exec != olderExec_)) {
      return false;
    }
    // Hidden=true is how a user (or a desktop's settings) deletes an entry that a
    // system-wide one would bring back; GNOME's switch for an entry writes the other key.
    return keys->value(QStringLiteral("Hidden")) != u"true" &&
           keys->value(QStringLiteral("X-GNOME-Autostart-enabled")) != u"false";
  }

  bool enable() override {
    if (!hasProgram_ || !QDir().mkpath(QFileInfo(path_).absolutePath())) {
      return false;
    }
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
      return false;
    }
    const QString entry =
        QStringLiteral(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=%1\n"
            "Exec=%2\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n")
            .arg(DesktopEntry::escapeValue(appName_), DesktopEntry::escapeValue(exec_));
    file.write(entry.toUtf8());
    return file.commit() && isEnabled();
  }

  bool disable() override {
    // The file name is the client's own, so whatever entry sits there goes, ours or one
    // that points at an old copy of the client.
    if (QFile::exists(path_) && !QFile::remove(path_)) {
      return false;
    }
    return !isEnabled();
  }

 private:
  QString appName_;
  QString exec_;       // the Exec value, before the string escapes of the file
  QString olderExec_;  // the same without the argument of a start at login
  QString path_;
  bool hasProgram_;
};

}  // namespace

std::unique_ptr<LaunchAtLogin> createLaunchAtLogin(const QString& appName,
                                                   const QString& executablePath) {
  return std::make_unique<XdgAutostartEntry>(appName, executablePath);
}
