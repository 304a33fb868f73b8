#include "support/loopback_service.h"

#include "state/global.h"
#include "support/await_task.h"
#include "support/real_engine.h"

void startEngineWithTemplates() {
  RealEngine::start();
  RealEngine::startService();
  Global::ruleData = awaitTask(
      Global::decryptAES(QStringLiteral("/nonexistent"), QStringLiteral("assets/rule.dat")));
  Global::globalData = awaitTask(
      Global::decryptAES(QStringLiteral("/nonexistent"), QStringLiteral("assets/global.dat")));
}

QJsonObject loopbackService() {
  return {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
          {QStringLiteral("port"), 18443},
          {QStringLiteral("secret"), QStringLiteral("s")},
          {QStringLiteral("sni"), QStringLiteral("localhost")},
          {QStringLiteral("gpt_host"), QStringLiteral("127.0.0.1")},
          {QStringLiteral("gpt_port"), 18388},
          {QStringLiteral("gpt_password"), QStringLiteral("g")}};
}
