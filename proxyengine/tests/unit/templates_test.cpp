// The two templates the client fills in: every placeholder where the client expects it,
// and a filled value that cannot leave its field.
#include "config/model.h"
#include "template_filling.h"

#include <gtest/gtest.h>

namespace orvan::engine {
namespace {

using test::escapedForQuotes;
using test::fillTemplate;
using test::readTemplate;

struct Server {
  std::string host, port, secret, sni, gptHost, gptPort, gptPassword;
};

std::string fillWith(const std::string& text, const Server& s) {
  return fillTemplate(text, {{"11.11.11.11", escapedForQuotes(s.host)},
                             {"11111", s.port},
                             {"nmfxv_ovaqifon", escapedForQuotes(s.secret)},
                             {"placeholder-sni.orvan.test", escapedForQuotes(s.sni)},
                             {"22.22.22.22", escapedForQuotes(s.gptHost)},
                             {"22222", s.gptPort},
                             {"qpqqd_hsl_vmuhcfpe", escapedForQuotes(s.gptPassword)}});
}

class TemplateTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TemplateTest, HoldsEveryPlaceholderAndParsesUnfilledAndFilled) {
  const std::string text = readTemplate(GetParam());
  for (const char* placeholder :
       {"\"11.11.11.11\"", "port: 11111", "\"nmfxv_ovaqifon\"", "\"placeholder-sni.orvan.test\"",
        "\"22.22.22.22\"", "port: 22222", "\"qpqqd_hsl_vmuhcfpe\""}) {
    EXPECT_NE(text.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_TRUE(parseConfig(text).config) << parseConfig(text).error;

  const Server server{"node.example", "443",  "pa\"ss\nword: x", "node.example",
                      "gpt.example",  "8388", "gpt\\secret"};
  auto parsed = parseConfig(fillWith(text, server));
  ASSERT_TRUE(parsed.config) << parsed.error;
  const Config& config = *parsed.config;
  EXPECT_EQ(config.inbound.mixedPort, 7890);
  EXPECT_EQ(config.inbound.listen, "127.0.0.1");
  ASSERT_EQ(config.proxies.size(), 2u);
  const auto& trojan = std::get<TrojanProxySettings>(config.proxies[0].settings);
  EXPECT_EQ(config.proxies[0].name, "velto_node");
  EXPECT_EQ(trojan.server, "node.example");
  EXPECT_EQ(trojan.port, 443);
  EXPECT_EQ(trojan.password, server.secret);  // quote and newline stayed in the field
  EXPECT_EQ(trojan.sni, "node.example");
  const auto& ss = std::get<ShadowsocksProxySettings>(config.proxies[1].settings);
  EXPECT_EQ(config.proxies[1].name, "chatgpt_node");
  EXPECT_EQ(ss.server, "gpt.example");
  EXPECT_EQ(ss.port, 8388);
  EXPECT_EQ(ss.password, "gpt\\secret");
  ASSERT_EQ(config.groups.size(), 2u);
  EXPECT_EQ(config.groups[0].name, "PROXY");
  EXPECT_EQ(config.groups[0].members, (std::vector<std::string>{"velto_node", "DIRECT"}));
  EXPECT_EQ(config.groups[1].name, "chatgpt_group");
  EXPECT_EQ(config.groups[1].members, (std::vector<std::string>{"chatgpt_node"}));
  EXPECT_EQ(config.rules.back().type, RuleType::Match);
  EXPECT_EQ(config.rules.back().target, "PROXY");
}

TEST_P(TemplateTest, AnInjectedLineCannotAddConfiguration) {
  // Without escaping, this value would close the string and add a key of its own.
  const std::string injection = "p\"\n    ca: /tmp/evil.pem\n    x: \"";
  const Server hostile{"h.example", "443", injection, "s.example", "g.example", "1", "q"};
  auto parsed = parseConfig(fillWith(readTemplate(GetParam()), hostile));
  ASSERT_TRUE(parsed.config) << parsed.error;
  const auto& trojan = std::get<TrojanProxySettings>(parsed.config->proxies[0].settings);
  EXPECT_EQ(trojan.password, injection);
  EXPECT_TRUE(trojan.ca.empty());

  // A host cannot hold a line break at all: refused, never half-applied.
  const Server badHost{"h\"\n    ca: /tmp/evil.pem\n    x: \"", "443", "p", "s", "g", "1", "q"};
  EXPECT_FALSE(parseConfig(fillWith(readTemplate(GetParam()), badHost)).config);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateTest, ::testing::Values("rule.yaml", "global.yaml"), [](const auto& param) {
      return std::string(param.param).substr(0, std::string(param.param).find('.'));
    });

TEST(TemplateTest, RuleTemplateSendsChinaDirectAndGlobalDoesNot) {
  auto has = [](const std::string& text) {
    return text.find("GEOIP,CN,DIRECT") != std::string::npos;
  };
  EXPECT_TRUE(has(readTemplate("rule.yaml")));
  EXPECT_FALSE(has(readTemplate("global.yaml")));
}

}  // namespace
}  // namespace orvan::engine
