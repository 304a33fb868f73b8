#include "config/proxy_section.h"

#include "config/text_checks.h"
#include "config/yaml_fields.h"

namespace orvan::engine::config_reading {

namespace {

// An optional user name and password, given together or not at all.
template <typename Settings>
void readCredentials(const Fields& fields, const YAML::Node& node, const std::string& owner,
                     std::size_t maxLength, Settings& settings) {
  const auto username = fields.get("username");
  const auto password = fields.get("password");
  if (username.IsDefined() != password.IsDefined()) {
    fail(node, owner + (username.IsDefined() ? " has a username but no password"
                                             : " has a password but no username"));
  }
  if (!username.IsDefined()) return;
  settings.username = nonEmptyOf(username, "username");
  settings.password = secretOf(password, "password");
  if (settings.username->size() > maxLength) {
    fail(username, "username must be at most " + std::to_string(maxLength) + " bytes");
  }
  if (settings.password->size() > maxLength) {
    fail(password, "password must be at most " + std::to_string(maxLength) + " bytes");
  }
}

std::string cipherOf(const YAML::Node& node) {
  const auto cipher = nonEmptyOf(node, "cipher");
  if (cipher == "aes-128-gcm" || cipher == "aes-256-gcm" || cipher == "chacha20-ietf-poly1305") {
    return cipher;
  }
  const bool stream = cipher == "chacha20" || cipher == "chacha20-ietf" || cipher == "table" ||
                      cipher == "rc4-md5" || cipher.find("cfb") != std::string::npos ||
                      cipher.find("ctr") != std::string::npos ||
                      cipher.find("ofb") != std::string::npos ||
                      cipher.find("salsa20") != std::string::npos;
  fail(node, "cipher " + shown(cipher) + " is not supported" +
                 (stream ? ": stream ciphers are not supported (they do not authenticate)" : "") +
                 "; use aes-128-gcm, aes-256-gcm or chacha20-ietf-poly1305");
}

}  // namespace

ProxyConfig parseProxy(const YAML::Node& node, Names& names) {
  Fields fields(node, "a proxy");
  ProxyConfig proxy;
  proxy.name = declaredName(fields, node, "proxy", names);
  const std::string owner = "proxy " + shown(proxy.name);

  const auto typeNode = fields.required("type", owner);
  const auto type = scalarOf(typeNode, "proxy type");
  const std::string where = "in " + type + " proxy " + shown(proxy.name);
  if (type == "trojan") {
    fields.allowOnly({"name", "type", "server", "port", "password", "sni", "ca", "alpn"}, where);
  } else if (type == "shadowsocks") {
    fields.allowOnly({"name", "type", "server", "port", "cipher", "password"}, where);
  } else if (type == "http" || type == "socks5") {
    fields.allowOnly({"name", "type", "server", "port", "username", "password"}, where);
  } else {
    fail(typeNode, "proxy type must be trojan, shadowsocks, http or socks5, got " + shown(type));
  }

  const auto serverNode = fields.required("server", owner);
  const auto server = nonEmptyOf(serverNode, "server");
  if (server.size() > 255 || server.find_first_of(" \t") != std::string::npos) {
    fail(serverNode, "server must be a host name or an IP address, got " + shown(server));
  }
  const auto port = portOf(fields.required("port", owner), "port");

  if (type == "trojan") {
    TrojanProxySettings s;
    s.server = server;
    s.port = port;
    s.password = secretOf(fields.required("password", owner), "password");
    if (const auto sni = fields.get("sni"); sni.IsDefined()) s.sni = nonEmptyOf(sni, "sni");
    if (const auto ca = fields.get("ca"); ca.IsDefined()) s.ca = nonEmptyOf(ca, "ca");
    if (const auto alpn = fields.get("alpn"); alpn.IsDefined()) {
      if (!alpn.IsSequence()) fail(alpn, "alpn must be a list, for example [h2, http/1.1]");
      for (const auto& protocol : alpn) {
        auto text = nonEmptyOf(protocol, "an alpn protocol");
        if (text.size() > 255) fail(protocol, "an alpn protocol must be at most 255 bytes");
        s.alpn.push_back(std::move(text));
      }
    }
    proxy.settings = std::move(s);
  } else if (type == "shadowsocks") {
    ShadowsocksProxySettings s;
    s.server = server;
    s.port = port;
    s.cipher = cipherOf(fields.required("cipher", owner));
    s.password = secretOf(fields.required("password", owner), "password");
    proxy.settings = std::move(s);
  } else if (type == "http") {
    HttpProxySettings s;
    s.server = server;
    s.port = port;
    readCredentials(fields, node, owner, 4096, s);
    proxy.settings = std::move(s);
  } else {
    Socks5ProxySettings s;
    s.server = server;
    s.port = port;
    // The SOCKS5 user name/password exchange carries each in at most 255 bytes.
    readCredentials(fields, node, owner, 255, s);
    proxy.settings = std::move(s);
  }
  return proxy;
}

}  // namespace orvan::engine::config_reading
