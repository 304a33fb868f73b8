#include "controller/routes.h"

#include "controller/connection_listing.h"
#include "controller/controller_secret.h"
#include "controller/json_text.h"
#include "runtime/engine.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <charconv>

namespace orvan::engine {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

ControllerResponse jsonResponse(unsigned status, const std::string& body, unsigned version,
                                bool keepAlive) {
  ControllerResponse response{static_cast<http::status>(status), version};
  response.set(http::field::server, "orvan-engine");
  response.set(http::field::cache_control, "no-store");
  if (status != 204) {
    response.set(http::field::content_type, "application/json");
    response.body() = body;
  }
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return response;
}

ControllerResponse messageResponse(unsigned status, const std::string& message, unsigned version,
                                   bool keepAlive) {
  return jsonResponse(status, jsonText(json{{"message", message}}), version, keepAlive);
}

namespace {

struct Call {
  const ControllerRequest& request;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;

  ControllerResponse json(unsigned status, const nlohmann::json& body) const {
    return jsonResponse(status, jsonText(body), request.version(), request.keep_alive());
  }
  ControllerResponse message(unsigned status, const std::string& text) const {
    return messageResponse(status, text, request.version(), request.keep_alive());
  }
  ControllerResponse noContent() const {
    return jsonResponse(204, {}, request.version(), request.keep_alive());
  }
  std::string queryValue(std::string_view name) const {
    for (const auto& [key, value] : query)
      if (key == name) return value;
    return {};
  }
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nullopt for a broken escape.
std::optional<std::string> decode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (plusIsSpace && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

const char* typeName(const ProxySettings& settings) {
  struct Namer {
    const char* operator()(const HttpProxySettings&) const { return "http"; }
    const char* operator()(const Socks5ProxySettings&) const { return "socks5"; }
    const char* operator()(const TrojanProxySettings&) const { return "trojan"; }
    const char* operator()(const ShadowsocksProxySettings&) const { return "shadowsocks"; }
  };
  return std::visit(Namer{}, settings);
}

// Type, server and port of a proxy: never its password or user name.
nlohmann::json describeProxy(const ProxyConfig& proxy) {
  nlohmann::json entry{{"type", typeName(proxy.settings)}};
  std::visit(
      [&](const auto& s) {
        entry["server"] = s.server;
        entry["port"] = s.port;
      },
      proxy.settings);
  if (const auto* trojan = std::get_if<TrojanProxySettings>(&proxy.settings)) {
    entry["sni"] = trojan->sni.empty() ? trojan->server : trojan->sni;
  }
  if (const auto* ss = std::get_if<ShadowsocksProxySettings>(&proxy.settings)) {
    entry["cipher"] = ss->cipher;
  }
  return entry;
}

ControllerResponse listProxies(Engine& engine, const Call& call) {
  auto active = engine.active();
  nlohmann::json proxies = nlohmann::json::object();
  nlohmann::json groups = nlohmann::json::object();
  if (active) {
    for (const auto& proxy : active->config().proxies) proxies[proxy.name] = describeProxy(proxy);
    for (const auto& group : active->config().groups) {
      groups[group.name] = {{"type", "select"},
                            {"members", group.members},
                            {"selected", active->selected(group.name)}};
    }
  }
  return call.json(200, {{"proxies", proxies}, {"groups", groups}});
}

asio::awaitable<ControllerResponse> putConfigs(Engine& engine, const Call& call) {
  auto body = nlohmann::json::parse(call.request.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object())
    co_return call.message(400, "body must be a JSON object with a \"payload\" text");
  auto payload = body.find("payload");
  if (payload == body.end() || !payload->is_string())
    co_return call.message(400, "\"payload\" must be the configuration text");
  const bool validateOnly = call.queryValue("validate") == "true";
  auto result = co_await engine.applyConfigTextOnWorker(std::move(payload->get_ref<std::string&>()),
                                                        validateOnly);
  if (!result.ok) co_return call.message(400, result.message);
  co_return call.noContent();
}

ControllerResponse putProxy(Engine& engine, const Call& call, const std::string& group) {
  auto active = engine.active();
  if (!active || !active->findGroup(group)) return call.message(404, "no group '" + group + "'");
  auto body = nlohmann::json::parse(call.request.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("name") ||
      !body["name"].is_string())
    return call.message(400, "body must be a JSON object with a \"name\" text");
  const std::string name = body["name"].get<std::string>();
  switch (engine.select(group, name)) {
    case SelectOutcome::Selected:
      return call.noContent();
    case SelectOutcome::UnknownGroup:
      return call.message(404, "no group '" + group + "'");
    case SelectOutcome::UnknownMember:
      break;
  }
  return call.message(400, "'" + name + "' is not a member of group '" + group + "'");
}

ControllerResponse listConnections(Engine& engine, const Call& call) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& record : engine.state().connections().snapshot()) {
    list.push_back(describeConnection(*record));
  }
  const TrafficSum totals = engine.state().connections().totalsSum();
  return call.json(
      200,
      {{"uploadTotal", totals.upload}, {"downloadTotal", totals.download}, {"connections", list}});
}

// Closes every session, relaying or not yet (in its handshake, resolving, dialing), and
// answers once all of them have ended, so no session dials with the configuration before
// and a listing right after shows none of them; bounded in case one is slow to unwind.
// A closed connection leaves the table once its session has unwound, a moment later, on
// its own thread: the answer waits for that (bounded), so that a listing right after it
// no longer shows the connection.
asio::awaitable<void> untilUnlisted(const ConnectionTable& table, std::uint64_t id) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (table.contains(id) && std::chrono::steady_clock::now() < giveUp) {
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<ControllerResponse> closeConnections(Engine& engine, const Call& call) {
  auto& sessions = engine.state().sessions();
  auto& table = engine.state().connections();
  const std::uint64_t highestSession = sessions.closeAll();
  const std::uint64_t highest = table.closeAll();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (((highestSession != 0 && sessions.anyAtOrBelow(highestSession)) ||
          (highest != 0 && table.anyAtOrBelow(highest))) &&
         std::chrono::steady_clock::now() < giveUp) {
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return call.noContent();
}

// True when the controller is open, or the request carries its secret.
bool bearsEngineSecret(Engine& engine, const ControllerRequest& request) {
  const auto secret = engine.controllerSecret();
  if (!secret) return true;
  const auto authorization = request.find(http::field::authorization);
  return authorization != request.end() && bearsSecret(authorization->value(), *secret);
}

ControllerResponse unauthorized(unsigned version) {
  auto refusal = messageResponse(401, "unauthorized", version, false);
  refusal.set(http::field::www_authenticate, "Bearer");
  return refusal;
}

}  // namespace

asio::awaitable<ControllerResponse> handleControllerRequest(
    Engine& engine, const ControllerRequest& request, const std::vector<std::string>& ownHosts) {
  const unsigned version = request.version();
  // First of all: a caller without the secret learns nothing, not even which calls exist.
  if (!bearsEngineSecret(engine, request)) co_return unauthorized(version);
  if (request.find(http::field::origin) != request.end())
    co_return messageResponse(403, "requests from web pages are not accepted", version, false);
  auto host = request.find(http::field::host);
  const bool ownHost = host != request.end() &&
                       std::any_of(ownHosts.begin(), ownHosts.end(), [&](const std::string& own) {
                         return boost::algorithm::iequals(own, std::string_view(host->value()));
                       });
  if (!ownHost) co_return messageResponse(403, "unexpected Host", version, false);

  std::string_view target = request.target();
  Call call{request, {}, {}};
  auto questionMark = target.find('?');
  auto path = decode(target.substr(0, questionMark), false);
  if (!path) co_return call.message(400, "malformed path");
  call.path = *path;
  if (questionMark != std::string_view::npos) {
    std::string_view rest = target.substr(questionMark + 1);
    while (!rest.empty()) {
      auto amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      auto eq = pair.find('=');
      auto key = decode(pair.substr(0, eq), true);
      auto value = decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
      if (!key || !value) co_return call.message(400, "malformed query");
      call.query.emplace_back(*key, *value);
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }

  const auto method = request.method();
  const std::string& p = call.path;
  if (p == "/") {
    if (method == http::verb::get) co_return call.json(200, {{"hello", "orvan"}});
  } else if (p == "/configs") {
    if (method == http::verb::put) co_return co_await putConfigs(engine, call);
    if (method == http::verb::get) {
      auto active = engine.active();
      if (!active) co_return call.message(404, "no configuration loaded");
      const auto& config = active->config();
      const char* mode = config.mode == Mode::Rule     ? "rule"
                         : config.mode == Mode::Global ? "global"
                                                       : "direct";
      co_return call.json(200, {{"listen", config.inbound.listen},
                                {"mixed-port", config.inbound.mixedPort},
                                {"mode", mode}});
    }
  } else if (p == "/proxies") {
    if (method == http::verb::get) co_return listProxies(engine, call);
  } else if (p.starts_with("/proxies/") && p.size() > 9) {
    if (method == http::verb::put) co_return putProxy(engine, call, p.substr(9));
  } else if (p == "/connections") {
    if (method == http::verb::get) co_return listConnections(engine, call);
    if (method == http::verb::delete_) co_return co_await closeConnections(engine, call);
  } else if (p.starts_with("/connections/") && p.size() > 13) {
    if (method == http::verb::delete_) {
      std::uint64_t id = 0;
      const std::string digits = p.substr(13);
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
      if (error != std::errc() || end != digits.data() + digits.size() ||
          !engine.state().connections().close(id))
        co_return call.message(404, "no connection '" + digits + "'");
      co_await untilUnlisted(engine.state().connections(), id);
      co_return call.noContent();
    }
  } else if (p == "/caches") {
    if (method == http::verb::delete_) {
      engine.state().forgetUpstreamCaches();
      co_return call.noContent();
    }
  } else if (p == "/traffic") {
    if (method == http::verb::get) {
      // The running totals too, so that a client polling once a second gets a session's
      // figures without the connection listing, which grows with every open connection.
      const TrafficSum totals = engine.state().connections().totalsSum();
      co_return call.json(200, {{"up", engine.traffic().uploadRate()},
                                {"down", engine.traffic().downloadRate()},
                                {"uploadTotal", totals.upload},
                                {"downloadTotal", totals.download},
                                {"faults", engine.state().faults().total()}});
    }
  } else {
    co_return call.message(404, "no such call");
  }
  co_return call.message(405, "method not allowed");
}

}  // namespace orvan::engine
