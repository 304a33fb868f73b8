#include "engine/request.h"

#include "app/app_error.h"
#include "engine/constants.h"
#include "net/timed_reply.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <array>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds connectLimit = 3s;
constexpr std::chrono::milliseconds receiveLimit = 5s;

}  // namespace

Request::Request() : baseUrl_(QStringLiteral("http://") + Constants::rustAddr.value()) {
  // The system proxy may point at the engine itself; the controller is always reached
  // directly.
  manager_.setProxy(QNetworkProxy::NoProxy);
}

Request::Request(QUrl baseUrl, QByteArray secret)
    : baseUrl_(std::move(baseUrl)), secret_(std::move(secret)) {
  manager_.setProxy(QNetworkProxy::NoProxy);
}

QCoro::Task<Request::Response> Request::hello() {
  co_return co_await send(QByteArrayLiteral("GET"), QStringLiteral("/"), {}, {});
}

QCoro::Task<bool> Request::applyConfig(QString config) {
  // Arguments are built before the co_await: g++ 12 miscompiles braced temporaries in it.
  QJsonObject body;
  body.insert(QStringLiteral("payload"), config);
  const Response response = co_await send(QByteArrayLiteral("PUT"), QStringLiteral("/configs"),
                                          QStringLiteral("force=false"), body);
  co_return isNoContent(response);
}

QCoro::Task<bool> Request::validateConfig(QString config) {
  QJsonObject body;
  body.insert(QStringLiteral("payload"), config);
  const Response response = co_await send(QByteArrayLiteral("PUT"), QStringLiteral("/configs"),
                                          QStringLiteral("validate=true"), body, true);
  co_return isNoContent(response);
}

QCoro::Task<bool> Request::changeProxy(QString group, QString name) {
  QJsonObject body;
  body.insert(QStringLiteral("name"), name);
  const Response response =
      co_await send(QByteArrayLiteral("PUT"), QStringLiteral("/proxies/") + group, {}, body);
  co_return isNoContent(response);
}

QCoro::Task<bool> Request::closeAllConnections() {
  const Response response =
      co_await send(QByteArrayLiteral("DELETE"), QStringLiteral("/connections"), {}, {});
  co_return isNoContent(response);
}

QCoro::Task<bool> Request::forgetUpstreamCaches() {
  const Response response =
      co_await send(QByteArrayLiteral("DELETE"), QStringLiteral("/caches"), {}, {});
  co_return isNoContent(response);
}

QCoro::Task<EngineTraffic> Request::traffic() {
  const Response response =
      co_await send(QByteArrayLiteral("GET"), QStringLiteral("/traffic"), {}, {});
  const QJsonDocument answer = QJsonDocument::fromJson(response.body);
  const QJsonObject figures = answer.object();
  // Zeros read from an answer that says nothing would begin the session anew, and the
  // next good reading would count the engine's whole life as this session.
  constexpr std::array<const char*, 4> names{"up", "down", "uploadTotal", "downloadTotal"};
  const bool readable =
      answer.isObject() && std::all_of(names.begin(), names.end(), [&figures](const char* name) {
        const QJsonValue value = figures.value(QLatin1String(name));
        return value.isUndefined() || value.isDouble();
      });
  if (!readable) {
    throw AppError(
        QCoreApplication::translate(
            "Errors", "The engine controller answered %1 with figures that cannot be read")
            .arg(QStringLiteral("GET /traffic")));
  }
  const auto figure = [&figures](const char* name) {
    return static_cast<quint64>(
        std::max<qint64>(0, figures.value(QLatin1String(name)).toInteger()));
  };
  const EngineTraffic traffic{.upRate = figure("up"),
                              .downRate = figure("down"),
                              .uploadTotal = figure("uploadTotal"),
                              .downloadTotal = figure("downloadTotal")};
  co_return traffic;
}

QByteArray Request::secretToSend() const {
  if (secret_) {
    return *secret_;
  }
  return Constants::controllerSecret.isSet() ? Constants::controllerSecret.value() : QByteArray();
}

QCoro::Task<Request::Response> Request::send(QByteArray verb, QString path, QString query,
                                             QJsonObject body, bool refusalIsAnswer) {
  QUrl url = baseUrl_;
  // The group name is appended as it is; the groups are plain ASCII names.
  url.setPath(path);
  if (!query.isEmpty()) {
    url.setQuery(query);
  }
  QNetworkRequest request(url);
  if (const QByteArray secret = secretToSend(); !secret.isEmpty()) {
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + secret);
  }
  QByteArray payload;
  if (!body.isEmpty()) {
    payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  }

  const ReplyHandle reply(manager_.sendCustomRequest(request, verb, payload));
  const TimedReplyLimits limits{.connectLimit = connectLimit,
                                .receiveLimit = receiveLimit,
                                .requestHasBody = !payload.isEmpty()};
  const TimedReplyOutcome outcome = co_await awaitReply(reply.get(), limits);
  const QString call = QStringLiteral("%1 %2").arg(QString::fromLatin1(verb), path);
  if (outcome.ending == TimedReplyOutcome::Ending::connectTimedOut) {
    throw AppError(
        QCoreApplication::translate("Errors", "The engine controller did not take %1 in time")
            .arg(call));
  }
  if (outcome.ending == TimedReplyOutcome::Ending::receiveTimedOut) {
    throw AppError(
        QCoreApplication::translate("Errors", "The engine controller did not answer %1 in time")
            .arg(call));
  }

  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!statusAttribute.isValid()) {
    throw AppError(QCoreApplication::translate(
                       "Errors", "The engine controller could not be reached for %1: %2")
                       .arg(call, reply->errorString()));
  }
  Response response{.status = statusAttribute.toInt(), .body = reply->readAll()};
  if (refusalIsAnswer && response.status == 400) {
    co_return response;
  }
  if (response.status < 200 || response.status > 299) {
    throw AppError(
        QCoreApplication::translate("Errors", "The engine controller refused %1 with status %2: %3")
            .arg(call)
            .arg(response.status)
            .arg(QString::fromUtf8(response.body).trimmed()));
  }
  co_return response;
}
