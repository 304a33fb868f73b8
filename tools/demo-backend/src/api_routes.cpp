/*
 * Implements the client API. answerApi serves the two template downloads by GET, then looks the
 * path up in kRoutes and requires POST with a JSON object body. Each handler receives an ApiCall
 * that bundles the shared state, the request and the parsed body; it reads members through that
 * ApiCall and throws Refusal for anything it turns down. answerApi catches the Refusal and answers
 * with a failure envelope, while success wraps the handler's data. Both kinds of envelope go out
 * with HTTP status 200, so errors are told apart only by their contents.
 */
#include "api_routes.h"

#include "crypto.h"
#include "data_dir.h"
#include "envelope.h"
#include "service_state.h"

#include <deploy_settings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>

namespace orvan::demo {

namespace http = boost::beast::http;
using nlohmann::ordered_json;

namespace {

// A request the API turns down with an error envelope.
struct Refusal {
  Problem problem;
  std::string detail;
};

struct ApiCall {
  ServiceState& state;
  const Request& request;
  const ordered_json& body;
  std::string_view baseUrl;

  // An absent member and a non-string one both refuse with MissingMember, naming the member in the
  // detail.
  std::string text(std::string_view member) const {
    const auto found = body.find(member);
    if (found == body.end() || !found->is_string())
      throw Refusal{Problem::MissingMember, std::string(member)};
    return found->get<std::string>();
  }

  long long integer(std::string_view member) const {
    const auto found = body.find(member);
    // is_number_integer refuses a float such as 1.0 as well as a string such as "1".
    if (found == body.end() || !found->is_number_integer())
      throw Refusal{Problem::MissingMember, std::string(member)};
    return found->get<long long>();
  }

  // The device the bearer token stands for, which must be the one the body names.
  std::string authorizedDevice() const {
    // Read first, so a body without device_uuid reports the missing member before any token
    // problem.
    const std::string device = text("device_uuid");
    const auto header = headerOf(request, http::field::authorization).value_or("");
    constexpr std::string_view kScheme = "bearer ";
    std::string_view token = header;
    // The scheme matches regardless of case ("Bearer " or "BEARER "), and the header must be
    // longer than the scheme, so an empty token is refused.
    const bool bearer =
        token.size() > kScheme.size() &&
        std::equal(kScheme.begin(), kScheme.end(), token.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    // Every token failure answers RegisterAgain, as does a header that is not a bearer header.
    if (!bearer) throw Refusal{Problem::RegisterAgain, {}};
    token.remove_prefix(kScheme.size());
    const auto owner = state.accounts.deviceOfToken(token);
    // A valid token that belongs to some other device is refused just like an invalid one.
    if (!owner || *owner != device) throw Refusal{Problem::RegisterAgain, {}};
    return device;
  }

  std::chrono::seconds tokenLifetime() const { return state.config.tokenLifetime; }
};

ordered_json sessionData(const Session& session) {
  return {{"username", session.username}, {"token", session.token}};
}

ordered_json registerDevice(const ApiCall& call) {
  const std::string device = call.text("device_uuid");
  const std::string os = call.text("device_os");
  const std::string signature = call.text(deploy::signField);
  const long long type = call.integer("type");
  // The order of the checks decides which error a client sees: missing members first, then an
  // empty id, then the signature, the platform and the type.
  if (device.empty()) throw Refusal{Problem::NoDeviceId, {}};
  // The signature is recomputed from the device id, the deployment salt and the os string,
  // concatenated in that order.
  const std::string expected = md5Hex(device + std::string(deploy::signSalt) + os);
  if (signature != expected) throw Refusal{Problem::BadSignature, {}};
  if (os != deploy::platform) throw Refusal{Problem::UnsupportedPlatform, {}};
  // 0: a client without a token; 1: one told to register again; 2: back to its own account.
  if (type < 0 || type > 2) throw Refusal{Problem::UnknownType, {}};
  // Only type 2 rebinds a known device to its own account; types 0 and 1 both keep the current
  // binding.
  return sessionData(call.state.accounts.registerDevice(device, type == 2, call.tokenLifetime()));
}

ordered_json login(const ApiCall& call) {
  // Login needs a token already, so a device must be registered before it can log in.
  const std::string device = call.authorizedDevice();
  const auto session = call.state.accounts.login(device, call.text("username"),
                                                 call.text("password"), call.tokenLifetime());
  if (!session) throw Refusal{Problem::WrongCredentials, {}};
  return sessionData(*session);
}

ordered_json templateUpgrade(const std::optional<TemplateSource>& source,
                             const std::string& clientVersion, std::string_view url) {
  const std::string version = source ? source->version : std::string();
  // Example: a source version "3" against a client's "2" asks for an upgrade; with no template
  // configured, the answer is no upgrade and an empty version, and the url is still sent.
  return {{"upgrade", source.has_value() && version != clientVersion},
          {"version", version},
          {"url", url}};
}

// Any change to the notice's content gives a new fingerprint, so every device counts the changed
// notice as unseen again.
std::string noticeFingerprint(const ordered_json& notice) { return md5Hex(jsonText(notice)); }

ordered_json fetchInfo(const ApiCall& call) {
  const std::string device = call.authorizedDevice();
  const std::string ruleVersion = call.text("rule_version");
  const std::string globalVersion = call.text("global_version");
  const std::string appVersion = call.text("app_version");
  const Config& config = call.state.config;
  const std::string base(call.baseUrl);

  ordered_json data;
  data["view_list"] = config.areas;
  // Any difference from the configured version counts, not only a newer one.
  data["app_upgrade"] = {{"upgrade", config.appUpgrade && config.appVersion != appVersion},
                         {"version", config.appVersion}};
  data["rule_upgrade"] =
      templateUpgrade(config.ruleTemplate, ruleVersion, base + "/templates/rule");
  data["global_upgrade"] =
      templateUpgrade(config.globalTemplate, globalVersion, base + "/templates/global");
  data["promotion"] = config.promotion;
  if (config.apiDomain) data["api_domain"] = *config.apiDomain;
  // 1 only when a notice is configured and this device has not yet fetched this exact notice.
  const bool unseen = config.notice &&
                      !call.state.accounts.hasSeenNotice(device, noticeFingerprint(*config.notice));
  data["notice"] = unseen ? 1 : 0;
  return data;
}

ordered_json fetchService(const ApiCall& call) {
  // Called only for the authorization check; the device id itself is not used.
  call.authorizedDevice();
  const std::string area = call.text("area");
  const ordered_json& services = call.state.config.services;
  if (const auto found = services.find(area); found != services.end()) return *found;
  // A "*" entry in the services configuration answers for every area that is not named on its own.
  if (const auto fallback = services.find("*"); fallback != services.end()) return *fallback;
  throw Refusal{Problem::UnknownArea, {}};
}

ordered_json notice(const ApiCall& call) {
  const std::string device = call.authorizedDevice();
  // The client names its version; there is one notice for every version.
  call.text("version");
  const auto& current = call.state.config.notice;
  if (!current) throw Refusal{Problem::NoNotice, {}};
  // Marked seen before the answer is sent, so the next fetch_info reports 0 even if this response
  // is lost.
  call.state.accounts.markNoticeSeen(device, noticeFingerprint(*current));
  return *current;
}

ordered_json modifyPassword(const ApiCall& call) {
  const std::string device = call.authorizedDevice();
  const std::string password = call.text("password");
  // Refused because an empty password record would mean the account takes no login.
  if (password.empty()) throw Refusal{Problem::EmptyPassword, {}};
  // The device also gets a fresh token, so its previous token stops working.
  return sessionData(call.state.accounts.changePassword(device, password, call.tokenLifetime()));
}

ordered_json kefuPage(const ApiCall& call) {
  call.authorizedDevice();
  return {{"url", call.state.config.kefuUrl}};
}

struct Route {
  std::string_view path;
  ordered_json (*answer)(const ApiCall&);
};

// Each path here takes only POST, which answerApi checks after the path lookup.
constexpr std::array kRoutes{
    Route{"/app/init", registerDevice},      Route{"/app/login", login},
    Route{"/app/sec/fetch_info", fetchInfo}, Route{"/app/sec/fetch_service", fetchService},
    Route{"/app/sec/notice", notice},        Route{"/app/sec/modify_password", modifyPassword},
    Route{"/app/sec/kefu_page", kefuPage},
};

Response answerTemplate(const ServiceState& state, const Request& request, std::string_view name) {
  if (request.method() != http::verb::get) return methodNotAllowed(request, "GET");
  // Any name other than "rule" selects the global template; answerApi passes only these two.
  const auto& source = name == "rule" ? state.config.ruleTemplate : state.config.globalTemplate;
  if (!source) return textResponse(request, 404, "no such template\n");
  // The file is read on every request, so a changed file is served without a restart.
  const auto text = readFile(source->file);
  if (!text) {
    std::cerr << "cannot read the " << name << " template " << source->file << "\n";
    return textResponse(request, 404, "template file cannot be read\n");
  }
  return textResponse(request, 200, *text);
}

}  // namespace

Response answerApi(ServiceState& state, const Request& request, std::string_view baseUrl) {
  const std::string_view path = pathOf(request);
  if (path == "/templates/rule" || path == "/templates/global")
    return answerTemplate(state, request, path.substr(path.rfind('/') + 1));

  const auto route = std::find_if(kRoutes.begin(), kRoutes.end(),
                                  [&](const Route& candidate) { return candidate.path == path; });
  // The path is checked before the method: an unknown path is 404 for any method, and a known one
  // is 405 unless the method is POST.
  if (route == kRoutes.end()) return textResponse(request, 404, "not found\n");
  if (request.method() != http::verb::post) return methodNotAllowed(request, "POST");

  const Language language = languageOf(request);
  const auto body = ordered_json::parse(request.body(), nullptr, false);
  // A JSON array or scalar is refused like invalid JSON, since the handlers look members up in an
  // object.
  if (body.is_discarded() || !body.is_object())
    return jsonResponse(request, 200, failure(Problem::MalformedBody, language));
  try {
    const ApiCall call{state, request, body, baseUrl};
    return jsonResponse(request, 200, success(route->answer(call)));
  } catch (const Refusal& refusal) {
    return jsonResponse(request, 200, failure(refusal.problem, language, refusal.detail));
  }
}

}  // namespace orvan::demo
