#include "platform/system_proxy_setters.h"

#include "app/app_error.h"
#include "platform/external_tool.h"

#include <QCoreApplication>
#include <QStringList>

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

class MacSystemProxy final : public SystemProxy {
 public:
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
