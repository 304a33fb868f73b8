/*
 * Routes the /demo/ controls. answerAdmin checks the X-Demo-Admin header against the state's admin
 * token before it looks at the path, then hands the request to one handler per control. Each
 * handler checks the method itself and answers with JSON: {"ok": true} on success, or an error
 * member with a status.
 */
#include "admin_routes.h"

#include "crypto.h"
#include "faults.h"
#include "request_log.h"
#include "service_state.h"

#include <filesystem>

namespace orvan::demo {

namespace http = boost::beast::http;
using nlohmann::ordered_json;

namespace {

Response done(const Request& request) { return jsonResponse(request, 200, {{"ok", true}}); }

Response refused(const Request& request, unsigned status, const std::string& error) {
  return jsonResponse(request, status, {{"error", error}});
}

Response answerFaults(FaultTable& faults, const Request& request) {
  // DELETE clears every fault at once; POST sets one.
  if (request.method() == http::verb::delete_) {
    faults.clear();
    return done(request);
  }
  if (request.method() != http::verb::post) return methodNotAllowed(request, "POST, DELETE");
  std::string error;
  // Bad JSON is passed on as a discarded value, so parseFault reports it through `error` like any
  // other invalid fault.
  const auto fault = parseFault(ordered_json::parse(request.body(), nullptr, false), error);
  if (!fault) return refused(request, 400, error);
  faults.set(*fault);
  return done(request);
}

Response answerRequests(RequestLog& log, const Request& request) {
  if (request.method() == http::verb::delete_) {
    log.clear();
    return done(request);
  }
  if (request.method() != http::verb::get) return methodNotAllowed(request, "GET, DELETE");
  // Answers with the log's entries as they stand at this moment.
  return jsonResponse(request, 200, log.entries());
}

Response answerExpireTokens(ServiceState& state, const Request& request) {
  if (request.method() != http::verb::post) return methodNotAllowed(request, "POST");
  state.accounts.expireAllTokens();
  return done(request);
}

Response answerConfig(ServiceState& state, const Request& request) {
  if (request.method() != http::verb::post) return methodNotAllowed(request, "POST");
  const auto json = ordered_json::parse(request.body(), nullptr, false);
  // Invalid JSON is caught here because parseConfig would otherwise see a discarded value.
  if (json.is_discarded()) return refused(request, 400, "the configuration is not valid JSON");
  try {
    // Relative template files are taken from where the backend was started.
    state.applyConfig(parseConfig(json, std::filesystem::current_path()));
  } catch (const ConfigError& error) {
    return refused(request, 400, error.what());
  }
  return done(request);
}

}  // namespace

bool isAdminPath(std::string_view path) { return path.starts_with("/demo/"); }

Response answerAdmin(ServiceState& state, FaultTable& faults, RequestLog& log,
                     const Request& request) {
  const auto token = headerOf(request, "X-Demo-Admin");
  // A missing header and a wrong token both get 403 before the path is examined, so without the
  // token even an unknown control answers 403 rather than 404.
  if (!token || !sameSecret(*token, state.adminToken))
    return refused(request, 403, "the X-Demo-Admin header must carry the admin token");
  const std::string_view path = pathOf(request);
  if (path == "/demo/faults") return answerFaults(faults, request);
  if (path == "/demo/requests") return answerRequests(log, request);
  if (path == "/demo/expire-tokens") return answerExpireTokens(state, request);
  if (path == "/demo/config") return answerConfig(state, request);
  return refused(request, 404, "no such control");
}

}  // namespace orvan::demo
