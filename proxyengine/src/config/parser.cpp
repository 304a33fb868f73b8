// Reads the YAML text into the typed model, checking everything a person can get wrong:
// the first fault ends the reading and is reported with its line, and nothing of a faulty
// text reaches the engine.
#include "config/declared_names.h"
#include "config/group_section.h"
#include "config/model.h"
#include "config/proxy_section.h"
#include "config/rule_section.h"
#include "config/settings_sections.h"
#include "config/text_checks.h"
#include "config/yaml_fields.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <new>
#include <sstream>

namespace orvan::engine {

using namespace config_reading;

namespace {

Config parseRoot(const YAML::Node& root) {
  if (!root.IsMap()) fail(root, "the configuration must be a mapping of sections");
  const Fields top(root, "the configuration");
  top.allowOnly(
      {"inbound", "mode", "global-target", "timeouts", "proxies", "groups", "rules", "secret"},
      "at the top level");

  Config config;
  config.inbound = parseInbound(top.section("inbound"));
  const auto modeNode = top.get("mode");
  if (modeNode.IsDefined()) config.mode = modeOf(modeNode);
  const auto globalTarget = top.get("global-target");
  if (globalTarget.IsDefined()) config.globalTarget = nameOf(globalTarget, "global-target");
  config.timeouts = parseTimeouts(top.section("timeouts"));
  if (const auto secret = top.get("secret"); secret.IsDefined())
    config.secret = controllerSecretOf(secret);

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
  checkGroups(groups, names);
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
