#include "platform/launch_at_login.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace {

// The label names the agent to launchd and, by custom, the file: reverse DNS of the
// organisation when the application has one ("com.example.orvan"), else the plain name.
QString agentLabel(const QString& appName) {
  QStringList parts = QCoreApplication::organizationDomain().split(u'.', Qt::SkipEmptyParts);
  if (parts.isEmpty()) {
    return appName;
  }
  std::reverse(parts.begin(), parts.end());
  parts.append(appName);
  return parts.join(u'.');
}

// Text inside a plist element: XML's five reserved characters escaped.
QString xmlText(const QString& text) {
  QString escaped = text.toHtmlEscaped();  // & < > "
  escaped.replace(u'\'', QStringLiteral("&apos;"));
  return escaped;
}

struct AgentState {
  QString program;
  bool disabled = false;
};

// Reads back what enable() wrote: the first element of ProgramArguments and the Disabled
// flag. A plist launchd rewrote in binary form is not ours to judge and reads as absent.
std::optional<AgentState> readAgent(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  QXmlStreamReader xml(&file);
  AgentState state;
  QString lastKey;
  int depth = 0;
  bool inArguments = false;
  bool sawProgram = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      ++depth;
      const auto name = xml.name();
      // Keys of the top dictionary sit at depth 3: plist > dict > key.
      if (name == u"key" && depth == 3) {
        lastKey = xml.readElementText();
        --depth;
      } else if (name == u"array" && depth == 3 && lastKey == u"ProgramArguments") {
        inArguments = true;
      } else if (name == u"string" && inArguments && !sawProgram) {
        state.program = xml.readElementText();
        sawProgram = true;
        --depth;
      } else if (name == u"true" && depth == 3 && lastKey == u"Disabled") {
        state.disabled = true;
      }
    } else if (xml.isEndElement()) {
      if (xml.name() == u"array" && depth == 3) {
        inArguments = false;
      }
      --depth;
    }
  }
  if (xml.hasError() || !sawProgram) {
    return std::nullopt;
  }
  return state;
}

// A per-user LaunchAgent that launchd runs once at login. The agent counts as ours only
// if it starts this very executable.
class LaunchAgent final : public LaunchAtLogin {
 public:
  LaunchAgent(const QString& appName, const QString& executablePath)
      : label_(agentLabel(appName)),
        program_(executablePath),
        path_(QDir::homePath() + QStringLiteral("/Library/LaunchAgents/") + label_ +
              QStringLiteral(".plist")) {}

  [[nodiscard]] bool isEnabled() const override {
    const auto state = readAgent(path_);
    return state && state->program == program_ && !state->disabled;
  }

  bool enable() override {
    if (program_.isEmpty() || !QDir().mkpath(QFileInfo(path_).absolutePath())) {
      return false;
    }
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
      return false;
    }
    const QString plist =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>%1</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>%2</string>\n"
            "\t\t<string>%3</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n")
            .arg(xmlText(label_), xmlText(program_), QLatin1String(launchAtLoginArgument));
    file.write(plist.toUtf8());
    return file.commit() && isEnabled();
  }

  bool disable() override {
    // launchd reads the folder at the next login; removing the file is all it takes.
    if (QFile::exists(path_) && !QFile::remove(path_)) {
      return false;
    }
    return !isEnabled();
  }

 private:
  QString label_;
  QString program_;
  QString path_;
};

}  // namespace

std::unique_ptr<LaunchAtLogin> createLaunchAtLogin(const QString& appName,
                                                   const QString& executablePath) {
  return std::make_unique<LaunchAgent>(appName, executablePath);
}
