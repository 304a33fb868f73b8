#pragma once

#include "engine/engine_traffic.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <optional>

// The client of the engine's local HTTP controller. Statuses are judged exactly: a change
// succeeded only on 204, any other 2xx is a plain false, and anything outside 2xx — or
// no answer within the limits — is raised as AppError.
class Request {
 public:
  struct Response {
    int status = 0;
    QByteArray body;
  };

  // Talks to "http://" + Constants::rustAddr, with Constants::controllerSecret once set.
  Request();
  // Talks to `baseUrl`, with `secret` unless it is empty.
  explicit Request(QUrl baseUrl, QByteArray secret = {});

  QCoro::Task<Response> hello();
  QCoro::Task<bool> applyConfig(QString config);
  // Asks the engine whether it would accept `config`, changing nothing: true on 204,
  // false when the engine refuses it (400).
  QCoro::Task<bool> validateConfig(QString config);
  QCoro::Task<bool> changeProxy(QString group, QString name);
  QCoro::Task<bool> closeAllConnections();
  // Has the engine forget its upstream servers' addresses and TLS sessions, which belong
  // to the network it learnt them on.
  QCoro::Task<bool> forgetUpstreamCaches();
  // A figure the answer lacks (an engine that does not count it) reads 0; an answer that
  // is not an object of numbers is raised as AppError.
  QCoro::Task<EngineTraffic> traffic();

 private:
  QCoro::Task<Response> send(QByteArray verb, QString path, QString query, QJsonObject body,
                             bool refusalIsAnswer = false);
  static bool isNoContent(const Response& response) { return response.status == 204; }

  QByteArray secretToSend() const;

  QUrl baseUrl_;
  // None: the client's own secret, looked up at each call (it is set once the engine has
  // its start configuration, which may be after this object was made).
  std::optional<QByteArray> secret_;
  QNetworkAccessManager manager_;
};
