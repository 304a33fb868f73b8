#include "platform/system_proxy_setters.h"

#include "app/app_error.h"
#include "platform/external_tool.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <utility>
#include <vector>

namespace {

// KIO reads its proxy from kioslaverc, group "Proxy Settings". ProxyType 1 is the manual
// proxy, 0 none. An address is stored as the proxy's URL and its port separated by a
// space ("http://127.0.0.1 7890"), the way KDE's own proxy settings page writes it.
constexpr QLatin1String configFile("kioslaverc");
constexpr QLatin1String proxyGroup("Proxy Settings");

using Entry = std::pair<QString, QString>;

QString kdeProxyAddress(const QString& host, quint16 port) {
  // An IPv6 literal needs its brackets, or KIO reads its last group as part of the host.
  const QString urlHost = host.contains(u':') ? u'[' + host + u']' : host;
  return QStringLiteral("http://%1 %2").arg(urlHost).arg(port);
}

class KdeSystemProxy final : public SystemProxy {
 public:
  QCoro::Task<> setProxy(Kind kind, QString host, quint16 port) override {
    const QString key =
        kind == Kind::http ? QStringLiteral("httpProxy") : QStringLiteral("httpsProxy");
    // The address before the switch, so a KDE application never meets a manual proxy
    // without one. (The entries are built outside the co_await: g++ 12 cannot take a
    // braced list there.)
    std::vector<Entry> entries{{key, kdeProxyAddress(host, port)},
                               {QStringLiteral("ProxyType"), QStringLiteral("1")}};
    co_await write(std::move(entries));
  }

  QCoro::Task<> clean() override {
    std::vector<Entry> entries{{QStringLiteral("ProxyType"), QStringLiteral("0")},
                               {QStringLiteral("Proxy Config Script"), QString()},
                               {QStringLiteral("httpProxy"), QString()},
                               {QStringLiteral("httpsProxy"), QString()},
                               {QStringLiteral("socksProxy"), QString()}};
    co_await write(std::move(entries));
  }

  [[nodiscard]] bool reachesSystem() const override { return true; }
  [[nodiscard]] QString name() const override { return QStringLiteral("kde"); }

 private:
  static QCoro::Task<> write(std::vector<Entry> entries) {
    const QString writer = kdeConfigWriter();
    if (writer.isEmpty()) {
      throw AppError(QCoreApplication::translate(
          "SystemProxy", "Cannot change the KDE proxy settings: kwriteconfig is not installed."));
    }
    // kwriteconfig changes one key per run.
    for (const auto& [key, value] : entries) {
      QStringList arguments{QStringLiteral("--file"),
                            configFile,
                            QStringLiteral("--group"),
                            proxyGroup,
                            QStringLiteral("--key"),
                            key,
                            value};
      const ToolRun run = co_await runTool(writer, std::move(arguments));
      if (!run.succeeded()) {
        throw AppError(run.failureText(writer));
      }
    }
    co_await tellRunningApplications();
  }

  // Running KDE applications keep kioslaverc in memory until told to read it again. An
  // application that misses this still reads the new settings when it starts, so a
  // failure here is no reason to report the change as failed.
  static QCoro::Task<> tellRunningApplications() {
    const QString dbusSend = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    if (dbusSend.isEmpty()) {
      co_return;
    }
    QStringList arguments{QStringLiteral("--session"), QStringLiteral("--type=signal"),
                          QStringLiteral("/KIO/Scheduler"),
                          QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"),
                          QStringLiteral("string:")};
    co_await runTool(dbusSend, std::move(arguments));
  }
};

}  // namespace

QString kdeConfigWriter() {
  for (const QString& name : {QStringLiteral("kwriteconfig6"), QStringLiteral("kwriteconfig5")}) {
    QString path = QStandardPaths::findExecutable(name);
    if (!path.isEmpty()) {
      return path;
    }
  }
  return {};
}

std::unique_ptr<SystemProxy> createKdeSystemProxy() { return std::make_unique<KdeSystemProxy>(); }
