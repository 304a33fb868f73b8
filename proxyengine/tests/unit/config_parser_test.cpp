/*
 * Tests for parseConfig, which turns YAML text into a ParseResult holding either a Config or an
 * error message. One complete document is read back field by field, and the defaults and built-in
 * targets are covered. A parameterised table of broken documents checks that each is refused with
 * a message that starts "line N: " and names the reason. A last test feeds hostile YAML and
 * requires an error answer rather than an exception.
 */
#include "config/model.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace orvan::engine {
namespace {

constexpr std::string_view kComplete = R"(inbound:
  listen: 127.0.0.1
  mixed-port: 7891
mode: global
global-target: PROXY
timeouts:
  connect: 5000
  handshake: 6000
  idle: 120000
proxies:
  - name: velto_node
    type: trojan
    server: "11.11.11.11"
    port: 11111
    password: "nmfxv_ovaqifon"
    sni: "node.orvan.test"
    ca: /path/ca.pem
    alpn: [h2, http/1.1]
  - name: chatgpt_node
    type: shadowsocks
    server: "22.22.22.22"
    port: 22222
    cipher: chacha20-ietf-poly1305
    password: "qpqqd_hsl_vmuhcfpe"
  - name: corp-http
    type: http
    server: proxy.corp.test
    port: 3128
    username: alice
    password: "s3cret"
  - name: corp-socks
    type: socks5
    server: ::1
    port: 1080
groups:
  - name: PROXY
    type: select
    members: [velto_node, chatgpt_group, DIRECT]
  - name: chatgpt_group
    members: [chatgpt_node, REJECT]
rules:
  - DOMAIN-SUFFIX,OpenAI.com,chatgpt_group
  - IP-CIDR,10.1.2.3/8,DIRECT,no-resolve
  - IP-CIDR6,fd00::1/8,DIRECT,no-resolve
  - DOMAIN,localhost.,DIRECT
  - DOMAIN-KEYWORD,Google,PROXY
  - GEOIP,cn,DIRECT
  - " DST-PORT , 22 , REJECT "
  - MATCH,PROXY
)";

TEST(ConfigParser, ReadsACompleteConfigurationBack) {
  // On success `config` is set and `error` is empty; the ASSERT prints the error if parsing
  // failed.
  const auto result = parseConfig(kComplete);
  ASSERT_TRUE(result.config) << result.error;
  EXPECT_EQ(result.error, "");
  const Config& c = *result.config;

  EXPECT_EQ(c.inbound.listen, "127.0.0.1");
  EXPECT_EQ(c.inbound.mixedPort, 7891);
  EXPECT_EQ(c.mode, Mode::Global);
  EXPECT_EQ(c.globalTarget, "PROXY");
  // Each timeout keeps the number written in the document as its count: connect 5000 becomes
  // count() 5000.
  EXPECT_EQ(c.timeouts.connect.count(), 5000);
  EXPECT_EQ(c.timeouts.handshake.count(), 6000);
  EXPECT_EQ(c.timeouts.idle.count(), 120000);

  // Proxies keep their declared order, and `settings` is a variant whose alternative follows
  // `type`, so a wrong type makes std::get throw.
  ASSERT_EQ(c.proxies.size(), 4u);
  EXPECT_EQ(c.proxies[0].name, "velto_node");
  const auto& trojan = std::get<TrojanProxySettings>(c.proxies[0].settings);
  EXPECT_EQ(trojan.server, "11.11.11.11");
  EXPECT_EQ(trojan.port, 11111);
  EXPECT_EQ(trojan.password, "nmfxv_ovaqifon");
  EXPECT_EQ(trojan.sni, "node.orvan.test");
  EXPECT_EQ(trojan.ca, "/path/ca.pem");
  EXPECT_EQ(trojan.alpn, (std::vector<std::string>{"h2", "http/1.1"}));

  EXPECT_EQ(c.proxies[1].name, "chatgpt_node");
  const auto& ss = std::get<ShadowsocksProxySettings>(c.proxies[1].settings);
  EXPECT_EQ(ss.server, "22.22.22.22");
  EXPECT_EQ(ss.port, 22222);
  EXPECT_EQ(ss.cipher, "chacha20-ietf-poly1305");
  EXPECT_EQ(ss.password, "qpqqd_hsl_vmuhcfpe");

  EXPECT_EQ(c.proxies[2].name, "corp-http");
  const auto& http = std::get<HttpProxySettings>(c.proxies[2].settings);
  EXPECT_EQ(http.server, "proxy.corp.test");
  EXPECT_EQ(http.port, 3128);
  EXPECT_EQ(http.username, "alice");
  EXPECT_EQ(http.password, "s3cret");

  EXPECT_EQ(c.proxies[3].name, "corp-socks");
  const auto& socks = std::get<Socks5ProxySettings>(c.proxies[3].settings);
  // The unquoted "::1" is kept as the server text.
  EXPECT_EQ(socks.server, "::1");
  EXPECT_EQ(socks.port, 1080);
  // A socks5 proxy without credentials leaves both optional fields empty.
  EXPECT_FALSE(socks.username);
  EXPECT_FALSE(socks.password);

  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.groups[0].name, "PROXY");
  // The second group has no `type` and still parses; the table's UnknownGroupType case shows
  // select is the only type accepted.
  EXPECT_EQ(c.groups[0].members,
            (std::vector<std::string>{"velto_node", "chatgpt_group", "DIRECT"}));
  EXPECT_EQ(c.groups[1].name, "chatgpt_group");
  EXPECT_EQ(c.groups[1].members, (std::vector<std::string>{"chatgpt_node", "REJECT"}));

  // `line` is the 1-based line of the rule in kComplete, and errors are reported against the same
  // numbering.
  struct Expected {
    RuleType type;
    std::string value;
    std::string target;
    bool noResolve;
    int line;
  };
  // Domains lower-case without the trailing dot, networks masked, country codes upper-case.
  const std::vector<Expected> expected{
      {RuleType::DomainSuffix, "openai.com", "chatgpt_group", false, 42},
      {RuleType::IpCidr, "10.0.0.0/8", "DIRECT", true, 43},
      {RuleType::IpCidr6, "fd00::/8", "DIRECT", true, 44},
      {RuleType::Domain, "localhost", "DIRECT", false, 45},
      {RuleType::DomainKeyword, "google", "PROXY", false, 46},
      {RuleType::GeoIp, "CN", "DIRECT", false, 47},
      {RuleType::DstPort, "22", "REJECT", false, 48},
      {RuleType::Match, "", "PROXY", false, 49},
  };
  // Counts are checked first, so the indexed loop cannot run past either vector.
  ASSERT_EQ(c.rules.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Labels each failing expectation with the rule's index.
    SCOPED_TRACE("rule " + std::to_string(i));
    EXPECT_EQ(c.rules[i].type, expected[i].type);
    EXPECT_EQ(c.rules[i].value, expected[i].value);
    EXPECT_EQ(c.rules[i].target, expected[i].target);
    EXPECT_EQ(c.rules[i].noResolve, expected[i].noResolve);
    EXPECT_EQ(c.rules[i].line, expected[i].line);
  }
}

// The two UDP idle times are read from the same timeouts mapping as the TCP ones.
TEST(ConfigParser, ReadsTheUdpIdleTimes) {
  const auto result =
      parseConfig("timeouts:\n  udp-idle: 30000\n  udp-dns-idle: 2000\nrules:\n  - MATCH,DIRECT\n");
  ASSERT_TRUE(result.config) << result.error;
  EXPECT_EQ(result.config->timeouts.udpIdle.count(), 30000);
  EXPECT_EQ(result.config->timeouts.udpDnsIdle.count(), 2000);
}

// A document with only `mode`, and one whose sections are null or an empty list, must both give
// the defaults. For example, mixed-port falls back to 7890 and idle to 300000.
TEST(ConfigParser, MissingSectionsMeanDefaultsAndEverythingDirect) {
  for (const std::string_view text : {"mode: rule\n", "inbound:\nproxies:\ngroups: []\nrules:\n"}) {
    SCOPED_TRACE(std::string(text));
    const auto result = parseConfig(text);
    ASSERT_TRUE(result.config) << result.error;
    const Config& c = *result.config;
    EXPECT_EQ(c.inbound.listen, "127.0.0.1");
    EXPECT_EQ(c.inbound.mixedPort, 7890);
    EXPECT_EQ(c.mode, Mode::Rule);
    EXPECT_EQ(c.timeouts.connect.count(), 10'000);
    EXPECT_EQ(c.timeouts.handshake.count(), 10'000);
    EXPECT_EQ(c.timeouts.idle.count(), 300'000);
    EXPECT_EQ(c.timeouts.udpIdle.count(), 60'000);
    EXPECT_EQ(c.timeouts.udpDnsIdle.count(), 10'000);
    EXPECT_TRUE(c.proxies.empty());
    EXPECT_TRUE(c.groups.empty());
    EXPECT_TRUE(c.rules.empty());
  }
}

// DIRECT and REJECT are accepted as targets without being declared, in global-target and in rules
// alike.
TEST(ConfigParser, BuiltInTargetsNeedNoDeclaration) {
  const auto result =
      parseConfig("mode: global\nglobal-target: REJECT\nrules:\n  - MATCH,DIRECT\n");
  ASSERT_TRUE(result.config) << result.error;
  EXPECT_EQ(result.config->globalTarget, "REJECT");
  EXPECT_EQ(result.config->rules.at(0).target, "DIRECT");
}

struct InvalidCase {
  std::string label;
  std::string yaml;
  int line;              // 0: the message carries no line
  std::string fragment;  // part of the message after "line N: "
};

// Lets gtest print a failing parameter as its label instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const InvalidCase& c) { return os << c.label; }

class ConfigParserRejects : public ::testing::TestWithParam<InvalidCase> {};

// The error must start with "line N: " when `line` is positive; rfind(prefix, 0) == 0 is a
// starts-with test, and an empty prefix always passes. The fragment may appear anywhere in the
// message.
TEST_P(ConfigParserRejects, WithLineAndReason) {
  const auto& c = GetParam();
  ParseResult result;
  ASSERT_NO_THROW(result = parseConfig(c.yaml));
  EXPECT_FALSE(result.config);
  const std::string prefix = c.line > 0 ? "line " + std::to_string(c.line) + ": " : "";
  EXPECT_EQ(result.error.rfind(prefix, 0), 0u) << result.error;
  EXPECT_NE(result.error.find(c.fragment), std::string::npos) << result.error;
}

// Small documents; a proxy or group is declared where a case needs one.
const std::string kHttp = "proxies:\n  - {name: p, type: http, server: 127.0.0.1, port: 3128}\n";

const InvalidCase kInvalid[] = {
    {"PortOutOfRange",
     "proxies:\n  - name: a\n    type: http\n    server: 127.0.0.1\n    port: 70000\n", 5,
     "port must be 1-65535, got 70000"},
    {"PortNotANumber", "proxies:\n  - name: a\n    type: http\n    server: h\n    port: abc\n", 5,
     "port must be 1-65535, got 'abc'"},
    {"PortZero", "proxies:\n  - name: a\n    type: socks5\n    server: h\n    port: 0\n", 5,
     "port must be 1-65535, got 0"},
    {"PortMissing", "proxies:\n  - name: a\n    type: socks5\n    server: h\n", 2,
     "proxy 'a' has no 'port'"},
    {"ServerEmpty", "proxies:\n  - name: a\n    type: socks5\n    server: ''\n    port: 1\n", 4,
     "server must not be empty"},
    {"ServerMissing", "proxies:\n  - name: a\n    type: http\n    port: 1\n", 2,
     "proxy 'a' has no 'server'"},
    {"MixedPort", "inbound:\n  mixed-port: 65536\n", 2, "mixed-port must be 1-65535, got 65536"},
    {"ListenNotAnAddress", "inbound:\n  listen: localhost\n", 2,
     "listen must be an IP address, got 'localhost'"},
    {"UnknownInboundKey", "inbound:\n  port: 7890\n", 2, "unknown key 'port' in inbound"},
    {"DuplicateProxyName", kHttp + "  - {name: p, type: socks5, server: h, port: 1}\n", 3,
     "duplicate name 'p' (first declared on line 2)"},
    {"ProxyAndGroupShareAName", kHttp + "groups:\n  - name: p\n    members: [DIRECT]\n", 4,
     "duplicate name 'p'"},
    {"DeclaresDirect", "proxies:\n  - {name: DIRECT, type: http, server: h, port: 1}\n", 2,
     "'DIRECT' is built in"},
    {"DeclaresReject", "groups:\n  - {name: REJECT, members: [DIRECT]}\n", 2,
     "'REJECT' is built in"},
    {"EmptyName", "groups:\n  - {name: '', members: [DIRECT]}\n", 2,
     "group name must not be empty"},
    {"NameWithComma", "groups:\n  - {name: 'a,b', members: [DIRECT]}\n", 2, "must not contain ','"},
    {"NameWithoutValue", "proxies:\n  - name:\n    type: http\n", 2, "'name' has no value"},
    {"ProxyWithoutName", "proxies:\n  - {type: http, server: h, port: 1}\n", 2,
     "a proxy has no 'name'"},
    {"GroupWithoutName", "groups:\n  - {members: [DIRECT]}\n", 2, "a group has no 'name'"},
    {"ProxyNameWithComma", "proxies:\n  - {name: 'a,b', type: http, server: h, port: 1}\n", 2,
     "proxy name must not contain ','"},
    {"UnknownMember", kHttp + "groups:\n  - name: g\n    members: [p,\n      nope]\n", 6,
     "unknown proxy or group 'nope' in group 'g'"},
    {"NoMembers", "groups:\n  - name: g\n    members: []\n", 3,
     "group 'g' needs at least one member"},
    {"MembersMissing", "groups:\n  - name: g\n", 2, "group 'g' has no 'members'"},
    {"DuplicateMember", kHttp + "groups:\n  - name: g\n    members:\n      - p\n      - p\n", 7,
     "group 'g' lists 'p' twice"},
    {"UnknownGroupType", "groups:\n  - name: g\n    type: url-test\n    members: [DIRECT]\n", 3,
     "group type must be select, got 'url-test'"},
    {"GroupCycle",
     "groups:\n  - {name: PROXY, members: [A]}\n  - {name: A, members: [B]}\n"
     "  - {name: B, members: [DIRECT, PROXY]}\n",
     4, "group cycle: PROXY -> A -> B -> PROXY"},
    {"GroupContainsItself", "groups:\n  - name: g\n    members: [DIRECT, g]\n", 3,
     "group cycle: g -> g"},
    {"UnknownRuleTarget", "mode: rule\nrules:\n  - DOMAIN,a.com,DIRECT\n  - MATCH,foo\n", 4,
     "unknown proxy or group 'foo' in rule 'MATCH,foo'"},
    {"LowerCaseBuiltIn", "rules:\n  - MATCH,direct\n", 2, "unknown proxy or group 'direct'"},
    {"UnknownRuleType", "rules:\n  - DOMAIN-REGEX,.*,DIRECT\n", 2,
     "unknown rule type 'DOMAIN-REGEX'"},
    {"RuleMissingTarget", "rules:\n  - DOMAIN,a.com\n", 2,
     "rule 'DOMAIN,a.com' must have the form TYPE,VALUE,TARGET"},
    {"RuleEmptyValue", "rules:\n  - DOMAIN,,DIRECT\n", 2, "missing value in rule 'DOMAIN,,DIRECT'"},
    {"RuleNotText", "rules:\n  - {DOMAIN: a.com}\n", 2, "a rule must be a single text"},
    {"MatchWithValue", "rules:\n  - MATCH,x,DIRECT\n", 2, "MATCH takes only a target"},
    {"BadDomain", "rules:\n  - DOMAIN-SUFFIX,a..com,DIRECT\n", 2, "'a..com' is not a domain name"},
    {"CidrPrefixTooLong", "rules:\n  - IP-CIDR,10.0.0.0/33,DIRECT\n", 2,
     "prefix length must be 0-32, got '33'"},
    {"CidrBadAddress", "rules:\n  - IP-CIDR,10.0.300.0/8,DIRECT\n", 2,
     "'10.0.300.0' is not an IPv4 address"},
    {"CidrWithoutPrefix", "rules:\n  - IP-CIDR,10.0.0.1,DIRECT\n", 2, "missing prefix length"},
    {"CidrGivenIpv6", "rules:\n  - IP-CIDR,fd00::/8,DIRECT\n", 2, "not an IPv4 address"},
    {"Cidr6PrefixTooLong", "rules:\n  - IP-CIDR6,fd00::/129,DIRECT\n", 2,
     "prefix length must be 0-128, got '129'"},
    {"Cidr6BadAddress", "rules:\n  - IP-CIDR6,fd00:::1/64,DIRECT\n", 2, "not an IPv6 address"},
    {"Cidr6GivenIpv4", "rules:\n  - IP-CIDR6,10.0.0.0/8,DIRECT\n", 2,
     "'10.0.0.0' is not an IPv6 address"},
    {"UnknownOption", "rules:\n  - IP-CIDR,10.0.0.0/8,DIRECT,no-resolv\n", 2,
     "unknown option 'no-resolv'"},
    {"NoResolveOnDomain", "rules:\n  - DOMAIN,a.com,DIRECT,no-resolve\n", 2,
     "no-resolve applies only to IP-CIDR, IP-CIDR6 and GEOIP rules"},
    {"GeoIpThreeLetters", "rules:\n  - GEOIP,CHN,DIRECT\n", 2, "two-letter country code"},
    {"DstPortOutOfRange", "rules:\n  - DST-PORT,0,DIRECT\n", 2, "port must be 1-65535, got 0"},
    {"StreamCipher",
     "proxies:\n  - name: s\n    type: shadowsocks\n    server: h\n    port: 1\n"
     "    cipher: aes-256-cfb\n    password: x\n",
     6, "stream ciphers are not supported"},
    {"UnknownCipher",
     "proxies:\n  - {name: s, type: shadowsocks, server: h, port: 1, cipher: aes-512-gcm, "
     "password: x}\n",
     2, "cipher 'aes-512-gcm' is not supported"},
    {"UnknownProxyType", "proxies:\n  - {name: v, type: vmess, server: h, port: 1}\n", 2,
     "proxy type must be trojan, shadowsocks, http or socks5, got 'vmess'"},
    {"MisspelledProxyKey",
     "proxies:\n  - name: t\n    type: trojan\n    server: h\n    port: 443\n    passwrod: x\n", 6,
     "unknown key 'passwrod' in trojan proxy 't'"},
    {"KeyOfAnotherProxyType",
     "proxies:\n  - {name: t, type: trojan, server: h, port: 443, password: x, cipher: "
     "aes-128-gcm}\n",
     2, "unknown key 'cipher' in trojan proxy 't'"},
    {"TrojanWithoutPassword", "proxies:\n  - {name: t, type: trojan, server: h, port: 443}\n", 2,
     "proxy 't' has no 'password'"},
    {"AlpnNotAList",
     "proxies:\n  - {name: t, type: trojan, server: h, port: 443, password: x, alpn: h2}\n", 2,
     "alpn must be a list"},
    {"UsernameWithoutPassword",
     "proxies:\n  - {name: h, type: http, server: h, port: 1, username: u}\n", 2,
     "has a username but no password"},
    {"UnknownTopLevelKey", "mode: rule\nproxy-groups: []\n", 2,
     "unknown key 'proxy-groups' at the top level"},
    {"DuplicateKey", "mode: rule\nrules: []\nmode: direct\n", 3,
     "duplicate key 'mode' in the configuration (first on line 1)"},
    {"UnknownMode", "mode: Rule\n", 1, "mode must be rule, global or direct, got 'Rule'"},
    {"GlobalWithoutTarget", "rules: []\nmode: global\n", 2, "mode global needs a global-target"},
    {"UnknownGlobalTarget", "mode: global\nglobal-target: PROXY\n", 2,
     "unknown proxy or group 'PROXY' in global-target"},
    {"ZeroTimeout", "timeouts:\n  connect: 0\n", 2, "connect timeout must be 1-2147483647"},
    {"ZeroUdpIdle", "timeouts:\n  udp-dns-idle: 0\n", 2,
     "udp-dns-idle timeout must be 1-2147483647"},
    {"UnknownTimeout", "timeouts:\n  read: 10\n", 2, "unknown key 'read' in timeouts"},
    {"ProxiesNotAList", "proxies:\n  name: a\n", 2, "proxies must be a list"},
    {"SyntaxError", "mode: rule\nproxies:\n  - name: a\n   type: http\n", 4, "YAML syntax error"},
    {"UnclosedFlowList", "mode: rule\nrules: ['MATCH,DIRECT'\n", 3, "YAML syntax error"},
    {"UnquotedRuleInFlowList", "rules: [MATCH,DIRECT]\n", 1,
     "in a [ ] list each rule needs quotes"},
    {"EmptyDocument", "", 1, "the configuration is empty"},
    {"OnlyComments", "# nothing here\n", 1, "the configuration is empty"},
    {"RootIsAList", "- mode\n- rule\n", 1, "the configuration must be a mapping"},
    {"RootIsText", "hello", 1, "the configuration must be a mapping"},
    {"TwoDocuments", "mode: rule\n---\nmode: direct\n", 2, "only one YAML document"},
    {"LoneComma", "# a comment\n,\n", 2, "YAML syntax error"},
    {"NotUtf8", "mode: rule\nrules:\n  - DOMAIN,\xff.com,DIRECT\n", 3, "not UTF-8"},
};

// The generator returns the label, so every label must be a valid gtest name of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, ConfigParserRejects, ::testing::ValuesIn(kInvalid),
                         [](const auto& test) { return test.param.label; });

// Whatever the text, parseConfig answers instead of throwing or crashing.
TEST(ConfigParser, NeverThrowsOnHostileText) {
  // Hostile texts: 5000 nested '[' characters, an alias that refers to itself, an embedded NUL, a
  // jumble of braces, an undefined alias and a !!binary tag. Each must yield no config and a
  // non-empty error.
  std::string deep(5000, '[');
  std::string aliases = "proxies: &p [*p]\n";
  // The explicit length 12 keeps the NUL and the newline after it: "mode: rule" is 10 characters,
  // plus '\0' and '\n'.
  std::string nul("mode: rule\0\n", 12);
  for (const std::string& text :
       {deep, aliases, nul, std::string("{{{{:::}}}}"), std::string("proxies: [*undefined]\n"),
        std::string("rules: !!binary aGVsbG8=\n")}) {
    ParseResult result;
    ASSERT_NO_THROW(result = parseConfig(text));
    EXPECT_FALSE(result.config);
    EXPECT_FALSE(result.error.empty());
  }
}

}  // namespace
}  // namespace orvan::engine
