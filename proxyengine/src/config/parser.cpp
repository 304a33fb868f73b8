// Reads the YAML text into the typed model, checking everything a person can get wrong:
// the first fault ends the reading and is reported with its line, and nothing of a faulty
// text reaches the engine.
#include "config/model.h"
#include "config/text_checks.h"
#include "route/domain_name.h"
#include "route/ip_network.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <boost/asio/ip/address.hpp>
#include <initializer_list>
#include <new>
#include <sstream>
#include <unordered_map>

namespace orvan::engine {

namespace {

// Raised inside the parser only; parseConfig turns it into the result's message.
struct Fault {
  int line = 0;  // 0: no line to point at
  std::string message;
};

int lineOf(const YAML::Node& node) {
  if (!node.IsDefined()) return 0;
  const auto mark = node.Mark();
  return mark.line >= 0 ? mark.line + 1 : 0;
}

[[noreturn]] void fail(const YAML::Node& at, std::string message) {
  throw Fault{lineOf(at), std::move(message)};
}

[[noreturn]] void fail(int line, std::string message) { throw Fault{line, std::move(message)}; }

std::string joined(std::initializer_list<std::string_view> words) {
  std::string out;
  for (const auto word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

// A single value; a missing value, a list or a mapping in its place is a fault.
std::string scalarOf(const YAML::Node& node, std::string_view what) {
  if (node.IsScalar()) return node.Scalar();
  if (node.IsSequence()) fail(node, std::string(what) + " must be a single value, not a list");
  if (node.IsMap()) fail(node, std::string(what) + " must be a single value, not a mapping");
  fail(node, std::string(what) + " has no value");
}

std::string nonEmptyOf(const YAML::Node& node, std::string_view what) {
  auto text = scalarOf(node, what);
  if (text.empty()) fail(node, std::string(what) + " must not be empty");
  if (hasControlCharacter(text)) fail(node, std::string(what) + " contains a control character");
  return text;
}

// A secret is whatever bytes the server was given: control characters included.
std::string secretOf(const YAML::Node& node, std::string_view what) {
  auto text = scalarOf(node, what);
  if (text.empty()) fail(node, std::string(what) + " must not be empty");
  return text;
}

std::uint16_t portOf(const YAML::Node& node, std::string_view what) {
  const auto text = scalarOf(node, what);
  const auto value = decimalOf(text);
  if (!value || *value < 1 || *value > 65535) {
    fail(node,
         std::string(what) + " must be 1-65535, got " + (value ? shownBare(text) : shown(text)));
  }
  return static_cast<std::uint16_t>(*value);
}

// The keys of one YAML mapping, each checked to be a plain name that occurs once.
class Fields {
 public:
  Fields(const YAML::Node& map, const std::string& what) : map_(map) {
    if (!map.IsMap()) fail(map, what + " must be a mapping of keys to values");
    for (auto it = map.begin(); it != map.end(); ++it) {
      const YAML::Node key = it->first;
      if (!key.IsScalar()) fail(key, "keys in " + what + " must be plain names");
      const auto [found, inserted] = index_.try_emplace(key.Scalar(), entries_.size());
      if (!inserted) {
        fail(key, "duplicate key " + shown(key.Scalar()) + " in " + what + " (first on line " +
                      std::to_string(lineOf(entries_[found->second].key)) + ")");
      }
      entries_.push_back(Entry{key.Scalar(), key, it->second});
    }
  }

  // Typos must not pass for defaults: a key that is not known is a fault.
  void allowOnly(std::initializer_list<std::string_view> known, const std::string& where) const {
    for (const auto& entry : entries_) {
      bool found = false;
      for (const auto k : known) found = found || entry.name == k;
      if (!found) {
        fail(entry.key, "unknown key " + shown(entry.name) + " " + where +
                            " (known keys: " + joined(known) + ")");
      }
    }
  }

  // The value under `name`; an undefined node when the key is absent. A key written
  // without a value is a fault, reported at the key (the empty value has no line of its own).
  YAML::Node get(std::string_view name) const {
    const auto* entry = find(name);
    if (entry == nullptr) return YAML::Node(YAML::NodeType::Undefined);
    if (entry->value.IsNull()) fail(entry->key, shown(entry->name) + " has no value");
    return entry->value;
  }

  YAML::Node required(std::string_view name, const std::string& owner) const {
    auto value = get(name);
    if (!value.IsDefined()) fail(map_, owner + " has no '" + std::string(name) + "'");
    return value;
  }

  // Absent or written without a value ("proxies:"): the section is empty.
  YAML::Node section(std::string_view name) const {
    const auto* entry = find(name);
    return entry != nullptr && !entry->value.IsNull() ? entry->value
                                                      : YAML::Node(YAML::NodeType::Undefined);
  }

 private:
  struct Entry {
    std::string name;
    YAML::Node key;
    YAML::Node value;
  };
  const Entry* find(std::string_view name) const {
    const auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &entries_[it->second];
  }

  YAML::Node map_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Proxies and groups share one name space with DIRECT and REJECT.
class Names {
 public:
  void declare(const YAML::Node& at, const std::string& name) {
    if (name == kDirect || name == kReject) {
      fail(at, shown(name) + " is built in and cannot be declared");
    }
    const auto [it, inserted] = lines_.try_emplace(name, lineOf(at));
    if (!inserted) {
      fail(at, "duplicate name " + shown(name) + " (first declared on line " +
                   std::to_string(it->second) + ")");
    }
  }
  bool known(const std::string& name) const {
    return name == kDirect || name == kReject || lines_.count(name) != 0;
  }

 private:
  std::unordered_map<std::string, int> lines_;
};

std::string nameOf(const YAML::Node& node, std::string_view what) {
  auto name = nonEmptyOf(node, what);
  // A name is written inside rules, between commas, so it must survive that.
  if (name.find(',') != std::string::npos) fail(node, std::string(what) + " must not contain ','");
  if (name.front() == ' ' || name.back() == ' ') {
    fail(node, std::string(what) + " must not begin or end with a space");
  }
  return name;
}

InboundConfig parseInbound(const YAML::Node& node) {
  InboundConfig inbound;
  if (!node.IsDefined()) return inbound;
  Fields fields(node, "inbound");
  fields.allowOnly({"listen", "mixed-port"}, "in inbound");
  if (const auto listen = fields.get("listen"); listen.IsDefined()) {
    const auto text = scalarOf(listen, "listen");
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    if (ec) fail(listen, "listen must be an IP address, got " + shown(text));
    inbound.listen = address.to_string();
  }
  if (const auto port = fields.get("mixed-port"); port.IsDefined()) {
    inbound.mixedPort = portOf(port, "mixed-port");
  }
  return inbound;
}

TimeoutConfig parseTimeouts(const YAML::Node& node) {
  TimeoutConfig timeouts;
  if (!node.IsDefined()) return timeouts;
  Fields fields(node, "timeouts");
  fields.allowOnly({"connect", "handshake", "idle"}, "in timeouts");
  constexpr std::uint64_t kMax = 2'147'483'647;  // about 24 days; keeps timers in range
  const auto read = [&](std::string_view key, std::chrono::milliseconds& into) {
    const auto value = fields.get(key);
    if (!value.IsDefined()) return;
    const std::string what = std::string(key) + " timeout";
    const auto text = scalarOf(value, what);
    const auto number = decimalOf(text);
    if (!number || *number < 1 || *number > kMax) {
      fail(value, what + " must be 1-" + std::to_string(kMax) + " milliseconds, got " +
                      (number ? shownBare(text) : shown(text)));
    }
    into = std::chrono::milliseconds(*number);
  };
  read("connect", timeouts.connect);
  read("handshake", timeouts.handshake);
  read("idle", timeouts.idle);
  return timeouts;
}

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

ProxyConfig parseProxy(const YAML::Node& node, Names& names) {
  Fields fields(node, "a proxy");
  const auto nameNode = fields.get("name");
  if (!nameNode.IsDefined()) fail(node, "a proxy has no 'name'");
  ProxyConfig proxy;
  proxy.name = nameOf(nameNode, "proxy name");
  names.declare(nameNode, proxy.name);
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

struct ParsedGroup {
  GroupConfig group;
  int line = 0;
  std::vector<YAML::Node> memberNodes;
};

ParsedGroup parseGroup(const YAML::Node& node, Names& names) {
  Fields fields(node, "a group");
  const auto nameNode = fields.get("name");
  if (!nameNode.IsDefined()) fail(node, "a group has no 'name'");
  ParsedGroup parsed;
  parsed.line = lineOf(nameNode);
  parsed.group.name = nameOf(nameNode, "group name");
  names.declare(nameNode, parsed.group.name);
  const std::string owner = "group " + shown(parsed.group.name);
  fields.allowOnly({"name", "type", "members"}, "in " + owner);

  if (const auto type = fields.get("type"); type.IsDefined()) {
    const auto text = scalarOf(type, "group type");
    if (text != "select") fail(type, "group type must be select, got " + shown(text));
  }
  const auto members = fields.required("members", owner);
  if (!members.IsSequence()) fail(members, owner + ": members must be a list");
  if (members.size() == 0) fail(members, owner + " needs at least one member");
  for (const auto& member : members) {
    auto name = nonEmptyOf(member, "a group member");
    for (const auto& earlier : parsed.group.members) {
      if (earlier == name) fail(member, owner + " lists " + shown(name) + " twice");
    }
    parsed.group.members.push_back(std::move(name));
    parsed.memberNodes.push_back(member);
  }
  return parsed;
}

// A group that reaches itself through its members could never settle on a proxy.
void checkGroupCycles(const std::vector<ParsedGroup>& groups) {
  std::unordered_map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < groups.size(); ++i) byName.emplace(groups[i].group.name, i);

  enum class State { Unseen, Open, Done };
  std::vector<State> state(groups.size(), State::Unseen);
  struct Frame {
    std::size_t group;
    std::size_t nextMember;
  };
  // Iterative, so a long chain of groups cannot exhaust the stack.
  for (std::size_t start = 0; start < groups.size(); ++start) {
    if (state[start] != State::Unseen) continue;
    std::vector<Frame> path{{start, 0}};
    state[start] = State::Open;
    while (!path.empty()) {
      auto& frame = path.back();
      const auto& current = groups[frame.group];
      if (frame.nextMember == current.group.members.size()) {
        state[frame.group] = State::Done;
        path.pop_back();
        continue;
      }
      const auto memberIndex = frame.nextMember++;
      const auto it = byName.find(current.group.members[memberIndex]);
      if (it == byName.end()) continue;
      const auto next = it->second;
      if (state[next] == State::Open) {
        std::string cycle;
        bool inCycle = false;
        for (const auto& f : path) {
          inCycle = inCycle || f.group == next;
          if (inCycle) cycle += shownBare(groups[f.group].group.name) + " -> ";
        }
        cycle += shownBare(groups[next].group.name);
        fail(current.memberNodes[memberIndex], "group cycle: " + cycle);
      }
      if (state[next] == State::Unseen) {
        state[next] = State::Open;
        path.push_back({next, 0});
      }
    }
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

RuleConfig parseRule(const YAML::Node& node, const Names& names) {
  if (!node.IsScalar()) {
    fail(node, "a rule must be a single text like 'DOMAIN-SUFFIX,example.com,PROXY'");
  }
  const std::string& text = node.Scalar();
  const std::string inRule = " in rule " + shown(text);
  const int line = lineOf(node);

  std::vector<std::string> parts;
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    parts.emplace_back(trimmed(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  static const std::unordered_map<std::string_view, RuleType> kTypes{
      {"DOMAIN", RuleType::Domain},
      {"DOMAIN-SUFFIX", RuleType::DomainSuffix},
      {"DOMAIN-KEYWORD", RuleType::DomainKeyword},
      {"IP-CIDR", RuleType::IpCidr},
      {"IP-CIDR6", RuleType::IpCidr6},
      {"GEOIP", RuleType::GeoIp},
      {"DST-PORT", RuleType::DstPort},
      {"MATCH", RuleType::Match}};
  const auto typeIt = kTypes.find(parts[0]);
  if (typeIt == kTypes.end()) {
    fail(line, "unknown rule type " + shown(parts[0]) + inRule +
                   " (known: DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD, IP-CIDR, IP-CIDR6, GEOIP, "
                   "DST-PORT, MATCH)");
  }
  if (parts.size() == 1) {
    // Commas separate the items of a [ ] list, so "[MATCH,PROXY]" arrives here in pieces.
    fail(line, "rule " + shown(text) +
                   " has no target (a rule is TYPE,VALUE,TARGET; in a [ ] list each rule "
                   "needs quotes)");
  }
  RuleConfig rule;
  rule.type = typeIt->second;
  rule.line = line;

  if (rule.type == RuleType::Match) {
    if (parts.size() != 2) fail(line, "MATCH takes only a target, as in 'MATCH,PROXY'" + inRule);
    rule.target = parts[1];
  } else {
    if (parts.size() < 3 || parts.size() > 4) {
      fail(line, "rule " + shown(text) +
                     " must have the form TYPE,VALUE,TARGET (address rules may add ,no-resolve)");
    }
    rule.value = parts[1];
    rule.target = parts[2];
    if (parts.size() == 4) {
      if (parts[3] != "no-resolve") {
        fail(line, "unknown option " + shown(parts[3]) + inRule + " (only no-resolve exists)");
      }
      if (rule.type != RuleType::IpCidr && rule.type != RuleType::IpCidr6 &&
          rule.type != RuleType::GeoIp) {
        fail(line, "no-resolve applies only to IP-CIDR, IP-CIDR6 and GEOIP rules" + inRule);
      }
      rule.noResolve = true;
    }
    if (rule.value.empty()) fail(line, "missing value" + inRule);
  }
  if (rule.target.empty()) fail(line, "missing target" + inRule);

  std::string fault;
  switch (rule.type) {
    case RuleType::Domain:
    case RuleType::DomainSuffix:
      rule.value = normalizedDomain(rule.value);
      if (!isDomainName(rule.value)) {
        fail(line, shown(parts[1]) + " is not a domain name" + inRule +
                       " (letters, digits, '-' and '_' between dots; international names in "
                       "their xn-- form)");
      }
      break;
    case RuleType::DomainKeyword:
      rule.value = lowerAscii(rule.value);
      if (hasControlCharacter(rule.value)) fail(line, "control character" + inRule);
      break;
    case RuleType::IpCidr: {
      const auto network = parseIpv4Network(rule.value, fault);
      if (!network) fail(line, "IP-CIDR needs an IPv4 network: " + fault + inRule);
      rule.value = network->text();
      break;
    }
    case RuleType::IpCidr6: {
      const auto network = parseIpv6Network(rule.value, fault);
      if (!network) fail(line, "IP-CIDR6 needs an IPv6 network: " + fault + inRule);
      rule.value = network->text();
      break;
    }
    case RuleType::GeoIp: {
      const auto& v = rule.value;
      const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
      if (v.size() != 2 || !letter(v[0]) || !letter(v[1])) {
        fail(line, "GEOIP needs a two-letter country code, got " + shown(v) + inRule);
      }
      for (auto& c : rule.value) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      break;
    }
    case RuleType::DstPort: {
      const auto value = decimalOf(rule.value);
      if (!value || *value < 1 || *value > 65535) {
        fail(line, "port must be 1-65535, got " +
                       (value ? shownBare(rule.value) : shown(rule.value)) + inRule);
      }
      rule.value = std::to_string(*value);
      break;
    }
    case RuleType::Match:
      break;
  }

  if (!names.known(rule.target)) {
    fail(line, "unknown proxy or group " + shown(rule.target) + inRule);
  }
  return rule;
}

Mode modeOf(const YAML::Node& node) {
  const auto text = scalarOf(node, "mode");
  if (text == "rule") return Mode::Rule;
  if (text == "global") return Mode::Global;
  if (text == "direct") return Mode::Direct;
  fail(node, "mode must be rule, global or direct, got " + shown(text));
}

Config parseRoot(const YAML::Node& root) {
  if (!root.IsMap()) fail(root, "the configuration must be a mapping of sections");
  const Fields top(root, "the configuration");
  top.allowOnly({"inbound", "mode", "global-target", "timeouts", "proxies", "groups", "rules"},
                "at the top level");

  Config config;
  config.inbound = parseInbound(top.section("inbound"));
  const auto modeNode = top.get("mode");
  if (modeNode.IsDefined()) config.mode = modeOf(modeNode);
  const auto globalTarget = top.get("global-target");
  if (globalTarget.IsDefined()) config.globalTarget = nameOf(globalTarget, "global-target");
  config.timeouts = parseTimeouts(top.section("timeouts"));

  Names names;
  if (const auto proxies = top.section("proxies"); proxies.IsDefined()) {
    if (!proxies.IsSequence()) fail(proxies, "proxies must be a list");
    for (const auto& proxy : proxies) config.proxies.push_back(parseProxy(proxy, names));
  }

  std::vector<ParsedGroup> groups;
  if (const auto section = top.section("groups"); section.IsDefined()) {
    if (!section.IsSequence()) fail(section, "groups must be a list");
    for (const auto& group : section) groups.push_back(parseGroup(group, names));
  }
  for (const auto& group : groups) {
    for (std::size_t i = 0; i < group.group.members.size(); ++i) {
      if (!names.known(group.group.members[i])) {
        fail(group.memberNodes[i], "unknown proxy or group " + shown(group.group.members[i]) +
                                       " in group " + shown(group.group.name));
      }
    }
  }
  checkGroupCycles(groups);
  for (auto& group : groups) config.groups.push_back(std::move(group.group));

  if (const auto rules = top.section("rules"); rules.IsDefined()) {
    if (!rules.IsSequence()) fail(rules, "rules must be a list");
    for (const auto& rule : rules) config.rules.push_back(parseRule(rule, names));
  }

  if (config.mode == Mode::Global && !globalTarget.IsDefined()) {
    fail(modeNode, "mode global needs a global-target: the proxy or group that takes all traffic");
  }
  if (globalTarget.IsDefined() && !names.known(config.globalTarget)) {
    fail(globalTarget,
         "unknown proxy or group " + shown(config.globalTarget) + " in global-target");
  }
  return config;
}

// Notes where each document begins and ignores everything else.
class DocumentStarts : public YAML::EventHandler {
 public:
  YAML::Mark last;
  void OnDocumentStart(const YAML::Mark& mark) override { last = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// A configuration is one YAML document. yaml-cpp's own LoadAll cannot be used to find out:
// on some malformed input (a lone ",") it yields empty documents forever without moving
// on, so the documents are walked here and a document that starts where the previous one
// started is reported as the syntax error it is.
void checkSingleDocument(const std::string& text) {
  std::istringstream stream(text);
  YAML::Parser parser(stream);
  DocumentStarts starts;
  if (!parser.HandleNextDocument(starts)) return;
  const auto first = starts.last;
  if (!parser.HandleNextDocument(starts)) return;
  if (starts.last.pos == first.pos) {
    fail(starts.last.line + 1, "YAML syntax error: unexpected character");
  }
  fail(starts.last.line + 1, "only one YAML document is allowed");
}

}  // namespace

ParseResult parseConfig(std::string_view yamlText) {
  ParseResult result;
  try {
    // Names end up in the controller's JSON answers, which must be valid UTF-8.
    if (const auto bad = firstInvalidUtf8(yamlText); bad != std::string_view::npos) {
      fail(lineAt(yamlText, bad), "the configuration is not UTF-8 text");
    }
    const std::string text(yamlText);
    checkSingleDocument(text);
    const auto root = YAML::Load(text);
    if (!root.IsDefined() || root.IsNull()) fail(1, "the configuration is empty");
    result.config = parseRoot(root);
  } catch (const Fault& fault) {
    result.error = fault.line > 0 ? "line " + std::to_string(fault.line) + ": " + fault.message
                                  : fault.message;
  } catch (const YAML::Exception& e) {
    const std::string what = "YAML syntax error: " + e.msg;
    result.error =
        e.mark.line >= 0 ? "line " + std::to_string(e.mark.line + 1) + ": " + what : what;
  } catch (const std::bad_alloc&) {
    result.error = "the configuration is too large to read";
  } catch (const std::exception& e) {
    result.error = std::string("the configuration could not be read: ") + e.what();
  } catch (...) {
    result.error = "the configuration could not be read";
  }
  if (!result.error.empty()) result.config.reset();
  return result;
}

}  // namespace orvan::engine
