// The engine's configuration as a typed model. The YAML text is parsed into this once;
// everything at run time reads the model, never the text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvan::engine {

// Names that every configuration knows without declaring them.
inline constexpr std::string_view kDirect = "DIRECT";
inline constexpr std::string_view kReject = "REJECT";

enum class Mode { Rule, Global, Direct };

struct InboundConfig {
  std::string listen = "127.0.0.1";
  std::uint16_t mixedPort = 7890;
};

// Every stage of a session is bounded so that a stalled peer never holds it forever.
struct TimeoutConfig {
  std::chrono::milliseconds connect{10'000};    // to a target or an upstream
  std::chrono::milliseconds handshake{10'000};  // client request head, upstream handshakes
  std::chrono::milliseconds idle{300'000};      // a relay with no byte in either direction
  // A UDP association with no datagram in either direction; flows to port 53 alone (name
  // lookups, answered at once or never) end sooner.
  std::chrono::milliseconds udpIdle{60'000};
  std::chrono::milliseconds udpDnsIdle{10'000};
};

struct HttpProxySettings {
  std::string server;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

struct Socks5ProxySettings {
  std::string server;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

struct TrojanProxySettings {
  std::string server;
  std::uint16_t port = 0;
  std::string password;
  std::string sni;                 // empty: the server name is used
  std::string ca;                  // empty: the system trust store
  std::vector<std::string> alpn;
};

struct ShadowsocksProxySettings {
  std::string server;
  std::uint16_t port = 0;
  std::string cipher;  // aes-128-gcm, aes-256-gcm or chacha20-ietf-poly1305
  std::string password;
};

using ProxySettings = std::variant<HttpProxySettings, Socks5ProxySettings, TrojanProxySettings,
                                   ShadowsocksProxySettings>;

struct ProxyConfig {
  std::string name;
  ProxySettings settings;
};

// Only `select` groups exist: an ordered member list and one current choice.
struct GroupConfig {
  std::string name;
  std::vector<std::string> members;  // proxies, groups, DIRECT or REJECT
};

enum class RuleType { Domain, DomainSuffix, DomainKeyword, IpCidr, IpCidr6, GeoIp, DstPort, Match };

struct RuleConfig {
  RuleType type = RuleType::Match;
  std::string value;   // empty for MATCH
  std::string target;  // proxy, group, DIRECT or REJECT
  bool noResolve = false;
  int line = 0;        // 1-based line in the source text, for messages
};

struct Config {
  InboundConfig inbound;
  // Locks the controller: calls must bring it as a bearer token. Empty: this configuration
  // leaves the controller as it finds it.
  std::string secret;
  Mode mode = Mode::Rule;
  std::string globalTarget;  // used when mode is Global
  TimeoutConfig timeouts;
  std::vector<ProxyConfig> proxies;
  std::vector<GroupConfig> groups;
  std::vector<RuleConfig> rules;
};

// Either a complete, consistent configuration or the first fault found, worded for a
// person: "line 12: unknown proxy or group 'foo' in rule".
struct ParseResult {
  std::optional<Config> config;
  std::string error;
};

ParseResult parseConfig(std::string_view yamlText);

}  // namespace orvan::engine
