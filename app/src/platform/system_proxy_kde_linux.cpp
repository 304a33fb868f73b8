#include "platform/system_proxy_setters.h"

#include "app/app_error.h"
#include "platform/external_tool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>
#include <QUrl>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace {

// KIO reads its proxy from kioslaverc, group "Proxy Settings". ProxyType 1 is the manual
// proxy, 0 none. An address is stored as the proxy's URL and its port separated by a
// space ("http://127.0.0.1 7890"), the way KDE's own proxy settings page writes it.
constexpr QLatin1String configFile("kioslaverc");
constexpr QLatin1String proxyGroup("Proxy Settings");

// A value of nothing deletes the key.
using Entry = std::pair<QString, std::optional<QString>>;

// Everything the setter writes or a user's own proxy is made of; ProxyType, the switch,
// comes last so that it is restored after the addresses.
constexpr std::array<QLatin1String, 9> snapshotKeys{QLatin1String("httpProxy"),
                                                    QLatin1String("httpsProxy"),
                                                    QLatin1String("ftpProxy"),
                                                    QLatin1String("socksProxy"),
                                                    QLatin1String("NoProxyFor"),
                                                    QLatin1String("ReversedException"),
                                                    QLatin1String("Proxy Config Script"),
                                                    QLatin1String("AuthMode"),
                                                    QLatin1String("ProxyType")};

// kreadconfig prints a key's default for a key that is absent, which is how an absent
// key is told from an empty one.
constexpr QLatin1String absentMarker("(orvan: no such key)");

QStringList keyArguments(const QString& key) {
  return {QStringLiteral("--file"), configFile, QStringLiteral("--group"), proxyGroup,
          QStringLiteral("--key"),  key};
}

// "http://127.0.0.1 7890" as KDE writes it, or "http://127.0.0.1:7890" as a user may.
bool addressIs(const QString& address, const QString& host, quint16 port) {
  QString asUrl = address.trimmed();
  const qsizetype space = asUrl.lastIndexOf(u' ');
  if (space >= 0) {
    asUrl[space] = u':';
  }
  const QUrl url(asUrl);
  return url.isValid() && url.host() == host && url.port() == port;
}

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

  QCoro::Task<QJsonObject> snapshot() override {
    QJsonObject snapshot;
    for (const QLatin1String key : snapshotKeys) {
      const std::optional<QString> value = co_await read(key);
      snapshot.insert(key, value ? QJsonValue(*value) : QJsonValue());
    }
    co_return snapshot;
  }

  QCoro::Task<> restore(QJsonObject snapshot) override {
    std::vector<Entry> entries;
    for (const QLatin1String key : snapshotKeys) {
      if (!snapshot.contains(key)) {
        continue;
      }
      const QJsonValue value = snapshot.value(key);
      entries.emplace_back(key, value.isString() ? std::optional(value.toString()) : std::nullopt);
    }
    co_await write(std::move(entries));
  }

  QCoro::Task<bool> pointsAt(QString host, quint16 port) override {
    const std::optional<QString> type = co_await read(QStringLiteral("ProxyType"));
    if (type.value_or(QString()).trimmed() != u"1") {
      co_return false;
    }
    for (const QString& key : {QStringLiteral("httpProxy"), QStringLiteral("httpsProxy")}) {
      const std::optional<QString> address = co_await read(key);
      if (address && addressIs(*address, host, port)) {
        co_return true;
      }
    }
    co_return false;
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
  static QString requireWriter() {
    QString writer = kdeConfigWriter();
    if (writer.isEmpty()) {
      throw AppError(QCoreApplication::translate(
          "SystemProxy", "Cannot change the KDE proxy settings: kwriteconfig is not installed."));
    }
    return writer;
  }

  // The key's value, or nothing when kioslaverc does not have it.
  static QCoro::Task<std::optional<QString>> read(QString key) {
    // kreadconfig comes with kwriteconfig, in the same place and of the same version.
    const QFileInfo writer(requireWriter());
    const QString reader = writer.dir().filePath(
        writer.fileName().replace(QLatin1String("write"), QLatin1String("read")));
    QStringList arguments = keyArguments(key);
    arguments << QStringLiteral("--default") << absentMarker;
    const ToolRun run = co_await runTool(reader, std::move(arguments));
    if (!run.succeeded()) {
      throw AppError(run.failureText(reader));
    }
    QString value = run.output;
    if (value.endsWith(u'\n')) {
      value.chop(1);
    }
    if (value == absentMarker) {
      co_return std::nullopt;
    }
    co_return value;
  }

  static QCoro::Task<> write(std::vector<Entry> entries) {
    const QString writer = requireWriter();
    // kwriteconfig changes one key per run.
    for (const auto& [key, value] : entries) {
      QStringList arguments = keyArguments(key);
      if (value) {
        // A user's own value may begin with "-": it is a value, never an option.
        arguments << QStringLiteral("--") << *value;
      } else {
        arguments << QStringLiteral("--delete");
      }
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
