#include "backend/http_request.h"

#include "backend/backend_tls.h"
#include "net/timed_reply.h"
#include "state/global.h"
#include "state/profile.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Qt cannot tell when a connection is set up, only when the request has gone out; the
// first limit covers connecting (the HTTP client's own allowance) and sending.
constexpr std::chrono::milliseconds connectAllowance = 5s;
constexpr std::chrono::milliseconds sendLimit = 2s;
constexpr std::chrono::milliseconds receiveLimit = 2s;

struct Attempt {
  std::optional<BackendAnswer> answer;  // none: the attempt failed
};

QCoro::Task<Attempt> post(QNetworkAccessManager& manager, QUrl url, QByteArray body,
                          HttpRequest::Headers headers) {
  if (!HttpRequest::mayCarryRequests(url)) {
    co_return Attempt{};
  }
  QNetworkRequest request = backendNetworkRequest(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    request.setRawHeader(it.key(), it.value());
  }
  const ReplyHandle reply(manager.post(request, body));
  const TimedReplyLimits limits{.connectLimit = connectAllowance + sendLimit,
                                .receiveLimit = receiveLimit,
                                .requestHasBody = true};
  const TimedReplyOutcome outcome = co_await awaitReply(reply.get(), limits);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (outcome.timedOut() || !status.isValid() || status.toInt() < 200 || status.toInt() > 299) {
    co_return Attempt{};
  }
  BackendAnswer answer;
  answer.status = status.toInt();
  const QByteArray content = reply->readAll();
  if (reply->error() != QNetworkReply::NoError) {
    co_return Attempt{};
  }
  answer.raw = content;
  const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
  if (type.contains(u"json")) {
    // A body that says it is JSON and is not counts as a failed attempt, as the HTTP
    // client of the service's other clients treats it.
    QJsonParseError error{};
    answer.json = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
      co_return Attempt{};
    }
    answer.isJson = true;
  } else {
    answer.text = QString::fromUtf8(content);
  }
  co_return Attempt{answer};
}

}  // namespace

bool HttpRequest::mayCarryRequests(const QUrl& url) {
  if (!url.isValid()) {
    return false;
  }
  if (url.scheme() == u"https") {
    return true;
  }
  if (url.scheme() != u"http") {
    return false;
  }
  // A plain-http host carries the bearer token in clear, so it is only used on this
  // machine (a developer's local backend).
  const QString host = url.host();
  return host == u"localhost" || QHostAddress(host).isLoopback();
}

QString HttpRequest::getValidHost(int index) {
  return index >= 0 && index < Profile::hostList.size() ? Profile::hostList.at(index) : QString();
}

int HttpRequest::getNextHost(int index) {
  return index >= 0 && index + 1 < Profile::hostList.size() ? index + 1 : 0;
}

QCoro::Task<std::optional<BackendAnswer>> HttpRequest::request(QString path, OrderedJsonObject body,
                                                               Headers headers) {
  headers.insert(QByteArrayLiteral("Accept-Language"), Profile::languageCode.toUtf8());
  const QByteArray payload = body.toJson();
  // One client per call; the backend is always reached directly, never through the
  // engine that the system proxy may point at.
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);

  // The walk goes over the list as it was when the call began: an account-information
  // answer may replace the list while this call waits, and a walk over a moving list need
  // never come back to where it started. One attempt per host, at most.
  const QStringList hosts = Profile::hostList;
  const qsizetype count = hosts.size();
  const qsizetype start =
      Profile::hostIndex >= 0 && Profile::hostIndex < count ? Profile::hostIndex : 0;
  for (qsizetype attempt = 0; attempt < count; ++attempt) {
    const qsizetype index = (start + attempt) % count;
    const QUrl url(hosts.at(index) + path);
    const Attempt result = co_await post(manager, url, payload, headers);
    if (result.answer) {
      // The index means something only in the list it was found in.
      if (Profile::hostList == hosts && index != Profile::hostIndex) {
        Profile::hostIndex = static_cast<int>(index);
        Global::persist(QStringLiteral("hostIndex"), Profile::hostIndex);
      }
      co_return result.answer;
    }
  }
  Profile::hostsUnreachable = true;
  Global::setState();
  co_return std::nullopt;
}

HttpRequest::Headers HttpRequest::bearer() {
  return {
      {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + Profile::token.toUtf8()}};
}

QCoro::Task<> HttpRequest::registerAgainIfAsked(const std::optional<BackendAnswer>& answer) {
  if (answer && answer->hasCode(1001)) {
    co_await requestAppInit();
  }
}
