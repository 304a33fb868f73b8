// HttpRequest: the notice, the password change and the customer-service page.
#include "backend/http_request.h"
#include "state/global.h"
#include "state/profile.h"

QCoro::Task<std::optional<BackendAnswer>> HttpRequest::requestNotice() {
  OrderedJsonObject body;
  body.add(QStringLiteral("device_uuid"), Profile::deviceId)
      .add(QStringLiteral("version"), Profile::appVersion);
  std::optional<BackendAnswer> answer =
      co_await request(QStringLiteral("/app/sec/notice"), body, bearer());
  // On code 1001, registerAgainIfAsked runs requestAppInit; either way, the backend's answer is
  // returned unchanged.
  co_await registerAgainIfAsked(answer);
  co_return answer;
}

QCoro::Task<std::optional<BackendAnswer>> HttpRequest::requestModifyPassword(QString password) {
  OrderedJsonObject body;
  body.add(QStringLiteral("device_uuid"), Profile::deviceId)
      .add(QStringLiteral("password"), password);
  std::optional<BackendAnswer> answer =
      co_await request(QStringLiteral("/app/sec/modify_password"), body, bearer());
  // The new password is stored only on code 0. If storing fails, the caller gets a refusal
  // envelope with the account-missing text instead of the backend's success.
  if (answer && answer->hasCode(0)) {
    if (!co_await storeAccount(*answer, password)) {
      co_return BackendAnswer::refusal(Global::texts().accountMissing());
    }
    Global::setState();
  } else {
    // Answers with any other code still go through the 1001 check, and so does no answer at all
    // when every host failed.
    co_await registerAgainIfAsked(answer);
  }
  co_return answer;
}

QCoro::Task<std::optional<BackendAnswer>> HttpRequest::requestKeFuPage() {
  OrderedJsonObject body;
  body.add(QStringLiteral("device_uuid"), Profile::deviceId);
  std::optional<BackendAnswer> answer =
      co_await request(QStringLiteral("/app/sec/kefu_page"), body, bearer());
  co_await registerAgainIfAsked(answer);
  co_return answer;
}
