#include "platform/system_proxy_setters.h"

#include "app/app_error.h"
#include "platform/external_tool.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

namespace {

// macOS keeps a proxy per network service (Wi-Fi, Ethernet, a VPN...); whichever one
// carries the traffic must point at the engine, so every enabled service gets the same
// settings.
constexpr QLatin1String networksetup("/usr/sbin/networksetup");

// networksetup reports some refusals only in its output, with exit code 0.
bool reportsError(const ToolRun& run) {
  return run.output.contains(QStringLiteral("** Error")) ||
         run.errorOutput.contains(QStringLiteral("** Error"));
}

QCoro::Task<ToolRun> networkSetup(QStringList arguments) {
  ToolRun run = co_await runTool(networksetup, std::move(arguments));
  if (!run.succeeded() || reportsError(run)) {
    throw AppError(run.failureText(QStringLiteral("networksetup")));
  }
  co_return run;
}

QCoro::Task<QStringList> enabledServices() {
  QStringList arguments{QStringLiteral("-listallnetworkservices")};
  const ToolRun run = co_await networkSetup(std::move(arguments));
  QStringList lines = run.output.split(u'\n');
  // The first line explains the asterisk that marks a disabled service.
  if (!lines.isEmpty()) {
    lines.removeFirst();
  }
  QStringList services;
  for (const QString& service : lines) {
    if (!service.isEmpty() && !service.startsWith(u'*')) {
      services.append(service);
    }
  }
  co_return services;
}

// One kind of proxy of a service, as networksetup names its three commands.
struct ProxyKind {
  QLatin1String name;
  QLatin1String get;
  QLatin1String set;
  QLatin1String state;
};
constexpr std::array<ProxyKind, 4> proxyKinds{{
    {QLatin1String("web"), QLatin1String("-getwebproxy"), QLatin1String("-setwebproxy"),
     QLatin1String("-setwebproxystate")},
    {QLatin1String("secureweb"), QLatin1String("-getsecurewebproxy"),
     QLatin1String("-setsecurewebproxy"), QLatin1String("-setsecurewebproxystate")},
    {QLatin1String("socks"), QLatin1String("-getsocksfirewallproxy"),
     QLatin1String("-setsocksfirewallproxy"), QLatin1String("-setsocksfirewallproxystate")},
    {QLatin1String("ftp"), QLatin1String("-getftpproxy"), QLatin1String("-setftpproxy"),
     QLatin1String("-setftpproxystate")},
}};

// networksetup's getters answer in "Name: value" lines.
QString field(const QString& output, QLatin1String name) {
  for (const QString& line : output.split(u'\n')) {
    if (line.startsWith(name + QLatin1String(": "))) {
      return line.sliced(name.size() + 2).trimmed();
    }
  }
  return {};
}

bool isOn(const QString& value) { return value == u"Yes" || value == u"On" || value == u"1"; }

QLatin1String onOff(bool on) { return on ? QLatin1String("on") : QLatin1String("off"); }

QCoro::Task<QString> ask(QString command, QString service) {
  QStringList arguments{command, service};
  const ToolRun run = co_await networkSetup(std::move(arguments));
  co_return run.output;
}

// Everything of one service that the setter touches or the user may have set, without
// the proxies' passwords, which networksetup keeps in the keychain.
QCoro::Task<QJsonObject> serviceSnapshot(QString service) {
  QJsonObject snapshot;
  for (const ProxyKind& kind : proxyKinds) {
    const QString output = co_await ask(kind.get, service);
    snapshot.insert(
        kind.name,
        QJsonObject{{QStringLiteral("enabled"), isOn(field(output, QLatin1String("Enabled")))},
                    {QStringLiteral("server"), field(output, QLatin1String("Server"))},
                    {QStringLiteral("port"), field(output, QLatin1String("Port")).toInt()}});
  }
  const QString autoProxy = co_await ask(QStringLiteral("-getautoproxyurl"), service);
  const QString url = field(autoProxy, QLatin1String("URL"));
  snapshot.insert(
      QStringLiteral("autoproxy"),
      QJsonObject{{QStringLiteral("url"), url == u"(null)" ? QString() : url},
                  {QStringLiteral("enabled"), isOn(field(autoProxy, QLatin1String("Enabled")))}});
  const QString discovery = co_await ask(QStringLiteral("-getproxyautodiscovery"), service);
  snapshot.insert(QStringLiteral("autodiscovery"),
                  isOn(field(discovery, QLatin1String("Auto Proxy Discovery"))));
  // One domain per line, or a sentence saying there is none.
  const QString bypass = co_await ask(QStringLiteral("-getproxybypassdomains"), service);
  QJsonArray domains;
  for (const QString& line : bypass.split(u'\n', Qt::SkipEmptyParts)) {
    if (!line.contains(u' ')) {
      domains.append(line.trimmed());
    }
  }
  snapshot.insert(QStringLiteral("bypass"), domains);
  co_return snapshot;
}

QCoro::Task<> restoreService(QString service, QJsonObject snapshot) {
  for (const ProxyKind& kind : proxyKinds) {
    const QJsonObject proxy = snapshot.value(kind.name).toObject();
    const QString server = proxy.value(QStringLiteral("server")).toString();
    if (!server.isEmpty()) {
      QStringList address{kind.set, service, server,
                          QString::number(proxy.value(QStringLiteral("port")).toInt())};
      co_await networkSetup(std::move(address));
    }
    QStringList state{kind.state, service, onOff(proxy.value(QStringLiteral("enabled")).toBool())};
    co_await networkSetup(std::move(state));
  }
  const QJsonObject autoProxy = snapshot.value(QStringLiteral("autoproxy")).toObject();
  const QString url = autoProxy.value(QStringLiteral("url")).toString();
  if (!url.isEmpty()) {
    QStringList address{QStringLiteral("-setautoproxyurl"), service, url};
    co_await networkSetup(std::move(address));
  }
  QStringList autoState{QStringLiteral("-setautoproxystate"), service,
                        onOff(autoProxy.value(QStringLiteral("enabled")).toBool())};
  co_await networkSetup(std::move(autoState));
  QStringList discovery{QStringLiteral("-setproxyautodiscovery"), service,
                        onOff(snapshot.value(QStringLiteral("autodiscovery")).toBool())};
  co_await networkSetup(std::move(discovery));
  QStringList bypass{QStringLiteral("-setproxybypassdomains"), service};
  for (const QJsonValue& domain : snapshot.value(QStringLiteral("bypass")).toArray()) {
    bypass.append(domain.toString());
  }
  if (bypass.size() == 2) {
    bypass.append(QStringLiteral("Empty"));
  }
  co_await networkSetup(std::move(bypass));
}

class MacSystemProxy final : public SystemProxy {
 public:
  QCoro::Task<QJsonObject> snapshot() override {
    QJsonObject snapshot;
    const QStringList services = co_await enabledServices();
    for (const QString& service : services) {
      QJsonObject values = co_await serviceSnapshot(service);
      snapshot.insert(service, values);
    }
    co_return snapshot;
  }

  QCoro::Task<> restore(QJsonObject snapshot) override {
    // A service that went away since has nothing to restore.
    const QStringList services = co_await enabledServices();
    for (const QString& service : snapshot.keys()) {
      if (services.contains(service)) {
        co_await restoreService(service, snapshot.value(service).toObject());
      }
    }
  }

  QCoro::Task<bool> pointsAt(QString host, quint16 port) override {
    const QStringList services = co_await enabledServices();
    for (const QString& service : services) {
      for (const QString& command :
           {QStringLiteral("-getwebproxy"), QStringLiteral("-getsecurewebproxy")}) {
        const QString output = co_await ask(command, service);
        if (isOn(field(output, QLatin1String("Enabled"))) &&
            field(output, QLatin1String("Server")) == host &&
            field(output, QLatin1String("Port")).toInt() == port) {
          co_return true;
        }
      }
    }
    co_return false;
  }

  QCoro::Task<> setProxy(Kind kind, QString host, quint16 port) override {
    const QStringList services = co_await enabledServices();
    if (services.isEmpty()) {
      throw AppError(QCoreApplication::translate(
          "SystemProxy", "There is no enabled network service to set the proxy for."));
    }
    // Setting the address also switches that proxy on.
    const QString command =
        kind == Kind::http ? QStringLiteral("-setwebproxy") : QStringLiteral("-setsecurewebproxy");
    for (const QString& service : services) {
      QStringList arguments{command, service, host, QString::number(port)};
      co_await networkSetup(std::move(arguments));
    }
  }

  QCoro::Task<> clean() override {
    const QStringList services = co_await enabledServices();
    for (const QString& service : services) {
      for (const QString& command :
           {QStringLiteral("-setautoproxystate"), QStringLiteral("-setwebproxystate"),
            QStringLiteral("-setsecurewebproxystate"),
            QStringLiteral("-setsocksfirewallproxystate")}) {
        QStringList arguments{command, service, QStringLiteral("off")};
        co_await networkSetup(std::move(arguments));
      }
    }
  }

  [[nodiscard]] bool reachesSystem() const override { return true; }
  [[nodiscard]] QString name() const override { return QStringLiteral("macos"); }
};

}  // namespace

std::unique_ptr<SystemProxy> createMacSystemProxy() { return std::make_unique<MacSystemProxy>(); }
