// HttpRequest: device registration, login and storing the account they return.
#include <deploy_settings.h>

#include <QCryptographicHash>

#include "backend/http_request.h"
#include "engine/engine_channel.h"
#include "state/global.h"
#include "state/profile.h"

QString HttpRequest::signature(const QString& deviceId, const QString& platform) {
  const QByteArray salt(deploy::signSalt.data(), static_cast<qsizetype>(deploy::signSalt.size()));
  return QString::fromLatin1(QCryptographicHash::hash(deviceId.toUtf8() + salt + platform.toUtf8(),
                                                      QCryptographicHash::Md5)
                                 .toHex());
}

QCoro::Task<bool> HttpRequest::storeAccount(const BackendAnswer& answer, QString password) {
  const QJsonObject data = answer.data();
  const QJsonValue userName = data.value(QStringLiteral("username"));
  const QJsonValue token = data.value(QStringLiteral("token"));
  if (!userName.isString() || !token.isString()) {
    co_return false;
  }
  Profile::userName = userName.toString();
  Global::persist(QStringLiteral("userName"), Profile::userName);
  co_await Profile::storeSecret(QStringLiteral("password"), password);
  co_await Profile::storeSecret(QStringLiteral("token"), token.toString());
  co_await EngineChannel::setVPNConfig();
  co_return true;
}

QCoro::Task<std::optional<BackendAnswer>> HttpRequest::requestAppInit(std::optional<int> type) {
  OrderedJsonObject body;
  body.add(QStringLiteral("device_uuid"), Profile::deviceId)
      .add(QStringLiteral("device_os"), Profile::platform)
      .add(Global::signField, signature(Profile::deviceId, Profile::platform))
      .add(QStringLiteral("type"), type.value_or(Profile::token.isEmpty() ? 0 : 1));
  Headers headers;
  headers.insert(QByteArrayLiteral("Authorization"), QByteArray(""));
  std::optional<BackendAnswer> answer =
      co_await request(QStringLiteral("/app/init"), body, headers);
  if (answer && answer->hasCode(0)) {
    // A registration always leaves the device account without a password.
    if (!co_await storeAccount(*answer, QString())) {
      co_return BackendAnswer::refusal(Global::texts().accountMissing());
    }
    co_await requestFetchInfo();
  }
  co_return answer;
}

QCoro::Task<std::optional<BackendAnswer>> HttpRequest::requestAppLogin(QString userName,
                                                                       QString password) {
  OrderedJsonObject body;
  body.add(QStringLiteral("device_uuid"), Profile::deviceId)
      .add(QStringLiteral("username"), userName)
      .add(QStringLiteral("password"), password);
  std::optional<BackendAnswer> answer =
      co_await request(QStringLiteral("/app/login"), body, bearer());
  if (answer && answer->hasCode(0)) {
    if (!co_await storeAccount(*answer, password)) {
      co_return BackendAnswer::refusal(Global::texts().accountMissing());
    }
    co_await requestFetchInfo();
  } else {
    co_await registerAgainIfAsked(answer);
  }
  co_return answer;
}
