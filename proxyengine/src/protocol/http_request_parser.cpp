#include "protocol/http_request_parser.h"

#include "protocol/host_name.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <charconv>

namespace orvan::engine {

namespace beast = boost::beast;

HttpRequestParser::HttpRequestParser() {
  header_limit(kHeadLimit);
  // The forwarder streams bodies of any size; nothing of them is kept.
  body_limit(boost::none);
  eager(false);  // stop after the head, so the caller can pass on the body bytes itself
}

void HttpRequestParser::on_request_impl(beast::http::verb, beast::string_view methodText,
                                        beast::string_view target, int version,
                                        beast::error_code& ec) {
  if (version != 10 && version != 11) {
    ec = beast::http::error::bad_version;
    return;
  }
  head_.method.assign(methodText.data(), methodText.size());
  head_.target.assign(target.data(), target.size());
  head_.version = static_cast<unsigned>(version);
}

void HttpRequestParser::on_field_impl(beast::http::field, beast::string_view name,
                                      beast::string_view value, beast::error_code&) {
  head_.fields.emplace_back(std::string(name), std::string(value));
}

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The last transfer coding over every Transfer-Encoding field, or nullopt without one.
std::optional<std::string_view> finalTransferCoding(const RequestHead& head) {
  std::optional<std::string_view> last;
  for (const auto& [name, value] : head.fields) {
    if (!boost::algorithm::iequals(name, "transfer-encoding")) continue;
    const std::string_view text = value;
    const auto comma = text.rfind(',');
    last = trimmed(comma == std::string_view::npos ? text : text.substr(comma + 1));
  }
  return last;
}

}  // namespace

void HttpRequestParser::on_header_impl(beast::error_code& ec) {
  head_.keepAlive = keep_alive();
  // Only a body whose last coding is chunked has an end both the proxy and the origin
  // find alike; HTTP/1.0 has no chunked framing at all. Anything else would let the two
  // read different requests out of the same bytes.
  if (const auto coding = finalTransferCoding(head_);
      coding && (head_.version == 10 || !boost::algorithm::iequals(*coding, "chunked"))) {
    ec = beast::http::error::bad_transfer_encoding;
  }
}

namespace {

bool parsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::optional<Authority> parseAuthority(std::string_view authority) {
  Authority out;
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos || close + 1 >= authority.size() ||
        authority[close + 1] != ':')
      return std::nullopt;
    host = authority.substr(1, close - 1);
    port = authority.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return std::nullopt;
  } else {
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (!isAcceptableHost(host) || !parsePort(port, out.port)) return std::nullopt;
  out.host.assign(host);
  return out;
}

std::optional<AbsoluteUri> parseAbsoluteUri(std::string_view uri) {
  constexpr std::string_view kScheme = "http://";
  if (uri.size() < kScheme.size() || !boost::algorithm::iequals(uri.substr(0, 7), kScheme))
    return std::nullopt;
  uri.remove_prefix(kScheme.size());
  auto pathStart = uri.find_first_of("/?#");
  std::string_view authority = uri.substr(0, pathStart);
  std::string_view rest = pathStart == std::string_view::npos ? "" : uri.substr(pathStart);
  // Credentials in the URI are not the proxy's business and never go upstream.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  AbsoluteUri out;
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!isAcceptableHost(host)) return std::nullopt;
  if (!port.empty() && !parsePort(port, out.port)) return std::nullopt;
  out.host.assign(host);
  if (auto fragment = rest.find('#'); fragment != std::string_view::npos)
    rest = rest.substr(0, fragment);
  if (rest.empty() || rest[0] != '/') {
    out.originForm = "/";
    out.originForm += rest;
  } else {
    out.originForm.assign(rest);
  }
  return out;
}

namespace {

bool isHopByHop(std::string_view name) {
  static constexpr std::string_view kHopByHop[] = {
      "connection",         "keep-alive", "proxy-connection", "proxy-authorization",
      "proxy-authenticate", "te",         "trailer",          "upgrade"};
  return std::any_of(std::begin(kHopByHop), std::end(kHopByHop),
                     [&](std::string_view h) { return boost::algorithm::iequals(h, name); });
}

// The field names listed in Connection (and Proxy-Connection) values.
std::vector<std::string> connectionTokens(const RequestHead& head) {
  std::vector<std::string> tokens;
  for (const auto& [name, value] : head.fields) {
    if (!boost::algorithm::iequals(name, "connection") &&
        !boost::algorithm::iequals(name, "proxy-connection"))
      continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      const std::string_view token = trimmed(rest.substr(0, comma));
      if (!token.empty()) tokens.emplace_back(token);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return tokens;
}

// The fields that frame the body stay whatever Connection names: the origin must see the
// body framed as it is sent, or the rest of a body would read as another request.
bool mayBeNamedAway(std::string_view name) {
  return !boost::algorithm::iequals(name, "content-length") &&
         !boost::algorithm::iequals(name, "transfer-encoding");
}

}  // namespace

std::string rewriteForOrigin(const RequestHead& head, const AbsoluteUri& uri) {
  const auto named = connectionTokens(head);
  std::string out;
  out.reserve(256);
  out += head.method;
  out += ' ';
  out += uri.originForm;
  out += head.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
  for (const auto& field : head.fields) {
    const std::string& name = field.first;
    const std::string& value = field.second;
    if (isHopByHop(name)) continue;
    // Routing followed the URI; a different Host would let the origin serve another site
    // than the one routed (RFC 9112, 3.2.2), so the URI's host replaces it.
    if (boost::algorithm::iequals(name, "host")) continue;
    if (mayBeNamedAway(name) && std::any_of(named.begin(), named.end(), [&](const std::string& n) {
          return boost::algorithm::iequals(n, name);
        }))
      continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Host: ";
  out += uri.host.find(':') != std::string::npos ? "[" + uri.host + "]" : uri.host;
  if (uri.port != 80) out += ":" + std::to_string(uri.port);
  out += "\r\n";
  // The origin connection is ours to keep; only a client that wants the end gets it.
  if (!head.keepAlive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace orvan::engine
