/*
 * Builds the backend's answers and reads parts of requests. Every answer comes from textResponse,
 * which takes the request's HTTP version and keep-alive choice and sets Content-Length.
 * jsonResponse and methodNotAllowed add only a JSON body or an Allow header on top of it.
 */
#include "http_types.h"

namespace orvan::demo {

namespace http = boost::beast::http;

std::string jsonText(const nlohmann::ordered_json& json) {
  // Indent -1 gives compact text with no spaces. ensure_ascii false writes UTF-8 as it is. replace
  // puts U+FFFD in place of invalid bytes instead of throwing.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Response jsonResponse(const Request& request, unsigned status, const nlohmann::ordered_json& body) {
  return textResponse(request, status, jsonText(body), "application/json");
}

Response textResponse(const Request& request, unsigned status, std::string body,
                      std::string_view contentType) {
  // Any number is cast to a status without checking. parseFault limits fault statuses to 200..599.
  Response response{static_cast<http::status>(status), request.version()};
  response.set(http::field::server, "orvan-demo-backend");
  response.set(http::field::cache_control, "no-store");
  response.set(http::field::content_type, contentType);
  response.body() = std::move(body);
  response.keep_alive(request.keep_alive());
  // Sets Content-Length from the body, so it must come after the body is assigned.
  response.prepare_payload();
  return response;
}

Response methodNotAllowed(const Request& request, std::string_view allowed) {
  Response response = textResponse(request, 405, "method not allowed\n");
  response.set(http::field::allow, allowed);
  return response;
}

std::string_view pathOf(const Request& request) {
  const std::string_view target = request.target();
  // Without a '?', find gives npos and substr keeps the whole target; "/app/init?x=1" becomes
  // "/app/init".
  return target.substr(0, target.find('?'));
}

std::optional<std::string> headerOf(const Request& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string(found->value());
}

std::optional<std::string> headerOf(const Request& request, std::string_view name) {
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return std::string(found->value());
}

}  // namespace orvan::demo
