// HttpRequest: the account information (areas, upgrades, promotion, host list) and the
// service credentials of an area.
#include "app/app_error.h"
#include "backend/backend_tls.h"
#include "backend/http_request.h"
#include "engine/config.h"
#include "engine/engine_center.h"
#include "engine/engine_channel.h"
#include "net/timed_reply.h"
#include "state/global.h"
#include "state/profile.h"

#include <nlohmann/json.hpp>

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A download that stops moving for this long is given up (the download itself may take as
// long as it keeps moving).
constexpr int downloadSilenceLimitMs = 30000;

QString jsonText(const QJsonValue& value) {
  return QString::fromUtf8(value.isArray()
                               ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// The template text at `url`: only over https, only on status 200, only as text.
QCoro::Task<std::optional<QString>> downloadTemplate(QUrl url) {
  if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) {
    co_return std::nullopt;
  }
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request = backendNetworkRequest(url);
  request.setTransferTimeout(downloadSilenceLimitMs);
  const ReplyHandle reply(manager.get(request));
  co_await qCoro(reply.get()).waitForFinished();
  const QByteArray body = reply->readAll();
  const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
  if (reply->error() != QNetworkReply::NoError ||
      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 ||
      type.contains(u"json")) {
    co_return std::nullopt;
  }
  co_return QString::fromUtf8(body);
}

// The member names of "data"."api_domain" in the order the answer's text gives them
// (QJsonObject keeps its keys sorted). Falls back to the sorted names if the text cannot be
// read again.
QStringList apiDomainKeysInOrder(const QByteArray& raw, const QJsonObject& members) {
  const auto parsed =
      nlohmann::ordered_json::parse(raw.constBegin(), raw.constEnd(), nullptr, false);
  QStringList keys;
  if (!parsed.is_discarded() && parsed.is_object()) {
    const auto data = parsed.find("data");
    if (data != parsed.end() && data->is_object()) {
      const auto domains = data->find("api_domain");
      if (domains != data->end() && domains->is_object()) {
        for (const auto& item : domains->items()) {
          keys.append(QString::fromStdString(item.key()));
        }
      }
    }
  }
  return keys.size() == members.size() ? keys : members.keys();
}

}  // namespace

QCoro::Task<bool> HttpRequest::upgradeTemplate(QJsonObject announcement, bool rule) {
  const QString version = announcement.value(QStringLiteral("version")).toString();
  const QString url = announcement.value(QStringLiteral("url")).toString();
  if (announcement.value(QStringLiteral("upgrade")).toBool() != true || version.isEmpty() ||
      url.isEmpty()) {
    co_return false;
  }
  const std::optional<QString> text = co_await downloadTemplate(QUrl(url));
  if (!text) {
    co_return false;
  }
  // A template the engine would refuse must not replace a working one: it would break
  // every later connect, and its version would stop the backend from offering a fix.
  bool accepted = false;
  try {
    accepted = co_await EngineCenter::request().validateConfig(*text);
  } catch (const AppError&) {
    accepted = false;
  }
  if (!accepted) {
    co_return false;
  }
  (rule ? Global::ruleData : Global::globalData) = *text;
  if (!co_await Global::encryptAES(*text, rule ? Config::rulePath() : Config::globalPath())) {
    co_return false;
  }
  (rule ? Profile::ruleVersion : Profile::globalVersion) = version;
  Global::persist(rule ? QStringLiteral("ruleVersion") : QStringLiteral("globalVersion"), version);
  co_return true;
}

QCoro::Task<std::optional<BackendAnswer>> HttpRequest::requestFetchInfo() {
  OrderedJsonObject body;
  body.add(QStringLiteral("device_uuid"), Profile::deviceId)
      .add(QStringLiteral("rule_version"), Profile::ruleVersion)
      .add(QStringLiteral("global_version"), Profile::globalVersion)
      .add(QStringLiteral("app_version"), Profile::appVersion);
  std::optional<BackendAnswer> answer =
      co_await request(QStringLiteral("/app/sec/fetch_info"), body, bearer());
  if (!answer || !answer->hasCode(0)) {
    co_await registerAgainIfAsked(answer);
    co_return answer;
  }
  const QJsonObject data = answer->data();
  Profile::hostsUnreachable = false;

  if (const QJsonValue areas = data.value(QStringLiteral("view_list")); areas.isArray()) {
    Profile::viewList = areas.toArray();
    Global::persist(QStringLiteral("viewList"), jsonText(areas));
    Global::trayRebuild();
  }

  if (const QJsonValue app = data.value(QStringLiteral("app_upgrade")); app.isObject()) {
    const QString version = app[QStringLiteral("version")].toString();
    if (app[QStringLiteral("upgrade")].toBool() == true && !version.isEmpty()) {
      Profile::appVersion = version;
      Global::persist(QStringLiteral("appVersion"), version);
    }
  }

  // A failed download leaves that template and its version as they were and the rest of
  // the answer is still taken.
  bool templatesChanged = false;
  if (const QJsonValue rule = data.value(QStringLiteral("rule_upgrade")); rule.isObject()) {
    templatesChanged = co_await upgradeTemplate(rule.toObject(), true);
  }
  if (const QJsonValue global = data.value(QStringLiteral("global_upgrade")); global.isObject()) {
    if (co_await upgradeTemplate(global.toObject(), false)) {
      templatesChanged = true;
    }
  }

  if (const QJsonValue promotion = data.value(QStringLiteral("promotion")); promotion.isObject()) {
    Profile::promotion = promotion.toObject();
    Global::persist(QStringLiteral("promotion"), jsonText(promotion));
  }

  if (const QJsonValue domains = data.value(QStringLiteral("api_domain")); domains.isObject()) {
    QStringList hosts;
    const QJsonObject members = domains.toObject();
    // QJsonObject sorts its keys; the backend's order is the order of the values in the
    // text, which the parser keeps only in the raw body.
    for (const QString& key : apiDomainKeysInOrder(answer->raw, members)) {
      const QJsonValue value = members.value(key);
      if (!value.isString()) {
        continue;
      }
      const QString host = value.toString();
      hosts.append(host.contains(u"http") ? host : QStringLiteral("https://") + host);
    }
    if (hosts != Profile::hostList) {
      Profile::hostList = hosts;
      Global::persist(QStringLiteral("hostlist"), hosts);
      if (Profile::hostIndex >= hosts.size()) {
        Profile::hostIndex = 0;
        Global::persist(QStringLiteral("hostIndex"), 0);
      }
    }
  }

  Global::setState();
  if (templatesChanged) {
    co_await EngineChannel::setVPNConfig();
  }
  co_return answer;
}

QCoro::Task<std::optional<BackendAnswer>> HttpRequest::requestFetchService(QString area) {
  OrderedJsonObject body;
  body.add(QStringLiteral("device_uuid"), Profile::deviceId).add(QStringLiteral("area"), area);
  std::optional<BackendAnswer> answer =
      co_await request(QStringLiteral("/app/sec/fetch_service"), body, bearer());
  co_await registerAgainIfAsked(answer);
  co_return answer;
}
