#include "instance.h"

#include "admin_routes.h"
#include "api_routes.h"
#include "service_state.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <iostream>

namespace orvan::demo {

namespace asio = boost::asio;
using nlohmann::ordered_json;

namespace {

ordered_json faultEnvelope(const Fault& fault) {
  ordered_json envelope{{"code", fault.code}};
  if (fault.message) envelope["message"] = *fault.message;
  if (fault.msgUrl) envelope["msg_url"] = *fault.msgUrl;
  envelope["data"] = ordered_json::object();
  return envelope;
}

// The answer `answer` makes, or 500 when it throws. Most likely state.json could not be
// written: the change would not survive a restart, so the caller is not told it succeeded.
template <typename Answer>
Response answerSafely(const Request& request, Answer answer) {
  try {
    return answer();
  } catch (const std::exception& error) {
    std::cerr << "orvan-demo-backend: " << pathOf(request) << ": " << error.what() << "\n";
    return textResponse(request, 500, "internal error\n");
  }
}

}  // namespace

Instance::Instance(ServiceState& state, std::string baseUrl)
    : state_(state), baseUrl_(std::move(baseUrl)) {}

asio::awaitable<std::optional<Response>> Instance::handle(const Request& request) {
  const std::string_view path = pathOf(request);
  if (isAdminPath(path))
    co_return answerSafely(request, [&] { return answerAdmin(state_, faults_, log_, request); });

  // Logged before any fault, so a test sees that the client did try this host.
  log_.record(request);
  if (const auto fault = faults_.take(path)) {
    switch (fault->mode) {
      case FaultMode::Close:
        co_return std::nullopt;
      case FaultMode::Status:
        co_return textResponse(request, fault->status, "demo fault\n");
      case FaultMode::Text:
        co_return textResponse(request, 200, "demo fault: this answer is not JSON\n");
      case FaultMode::Code:
        co_return jsonResponse(request, 200, faultEnvelope(*fault));
      case FaultMode::Slow: {
        asio::steady_timer timer(co_await asio::this_coro::executor, fault->delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        break;
      }
    }
  }

  co_return answerSafely(request, [&] { return answerApi(state_, request, baseUrl_); });
}

}  // namespace orvan::demo
