#pragma once

#include "backend/backend_answer.h"
#include "backend/ordered_json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// The client of the service backend. Every call posts a JSON body to the first host of the
// profile's host list that answers, starting from the one that answered last; transport
// problems never raise: a call that finds no working host gives no answer.
class HttpRequest {
 public:
  using Headers = QMap<QByteArray, QByteArray>;

  // Posts `body` to `path` (beginning with "/") with the caller's headers plus
  // "Accept-Language". At most one attempt per host; 2 s to send and 2 s of silence while
  // receiving per attempt.
  static QCoro::Task<std::optional<BackendAnswer>> request(QString path, OrderedJsonObject body,
                                                           Headers headers);

  // Whether a host at `url` may be sent backend calls: https, or plain http on this
  // machine only (QUrl keeps schemes in lower case, whatever was typed).
  static bool mayCarryRequests(const QUrl& url);

  // hostList[index], or "" outside the list.
  static QString getValidHost(int index);
  // index + 1 inside the list, else 0.
  static int getNextHost(int index);

  // ---- device registration and login
  static QCoro::Task<std::optional<BackendAnswer>> requestAppInit(
      std::optional<int> type = std::nullopt);
  static QCoro::Task<std::optional<BackendAnswer>> requestAppLogin(QString userName,
                                                                   QString password);

  // ---- account and service information
  static QCoro::Task<std::optional<BackendAnswer>> requestFetchInfo();
  static QCoro::Task<std::optional<BackendAnswer>> requestFetchService(QString area);

  // ---- auxiliary requests
  static QCoro::Task<std::optional<BackendAnswer>> requestNotice();
  static QCoro::Task<std::optional<BackendAnswer>> requestModifyPassword(QString password);
  static QCoro::Task<std::optional<BackendAnswer>> requestKeFuPage();

  // The registration signature: lower-case hex MD5 of deviceId + salt + platform.
  static QString signature(const QString& deviceId, const QString& platform);

 private:
  static Headers bearer();
  // Stores the user name, password and token of an accepted registration, login or
  // password change, in that order; false when the answer's data lacks them, and then
  // the request answers with a refusal, since nothing changed.
  static QCoro::Task<bool> storeAccount(const BackendAnswer& answer, QString password);
  // Registers again when the backend asked for it (code 1001).
  static QCoro::Task<> registerAgainIfAsked(const std::optional<BackendAnswer>& answer);
  // Downloads, checks and stores one announced template; true when it replaced the old one.
  static QCoro::Task<bool> upgradeTemplate(QJsonObject announcement, bool rule);
};
