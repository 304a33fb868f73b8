#include "support/loopback_service.h"

#include "state/global.h"
#include "support/await_task.h"
#include "support/real_engine.h"

void startEngineWithTemplates(const std::function<QString(const QString&)>& clientAddress) {
  RealEngine::start(clientAddress);
  RealEngine::startService();
  Global::ruleData = awaitTask(
      Global::decryptAES(QStringLiteral("/nonexistent"), QStringLiteral("assets/rule.dat")));
  Global::globalData = awaitTask(
      Global::decryptAES(QStringLiteral("/nonexistent"), QStringLiteral("assets/global.dat")));
}

QJsonObject serviceAt(const QString& host, int port, int gptPort, const QString& secret) {
  return {{QStringLiteral("host"), host},
          {QStringLiteral("port"), port},
          {QStringLiteral("secret"), secret},
          {QStringLiteral("sni"), QStringLiteral("localhost")},
          {QStringLiteral("gpt_host"), host},
          {QStringLiteral("gpt_port"), gptPort},
          {QStringLiteral("gpt_password"), QStringLiteral("g")}};
}

QJsonObject loopbackService() { return serviceAt(QStringLiteral("127.0.0.1"), 18443, 18388); }

QJsonObject backendServing(const QJsonObject& service) {
  return {{QStringLiteral("services"), QJsonObject{{QStringLiteral("*"), service}}}};
}
