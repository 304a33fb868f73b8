/*
 * Builds the backend's Config from a JSON object by starting from the demo defaults and replacing
 * each member the object names. loadConfigFile reads and parses the file and hands it to
 * parseConfig, which sends each top-level key to a small checker. Each checker either returns the
 * value to store or throws ConfigError through refuse, so every message starts with "config: ". A
 * member is replaced as a whole, not merged, so a "services" object drops the default "*" entry
 * unless it repeats it. Keys are handled in the file's order, and the first bad one ends the load.
 */
#include "config.h"

#include "data_dir.h"

#include <array>
#include <string_view>

namespace orvan::demo {

using nlohmann::ordered_json;

namespace {

[[noreturn]] void refuse(const std::string& what) { throw ConfigError("config: " + what); }

// Each named member must exist and be a string, and an empty string passes. Anything that is not
// an object fails, so an entry such as 5 in "areas" is refused.
bool hasTexts(const ordered_json& object, std::initializer_list<const char*> names) {
  if (!object.is_object()) return false;
  for (const char* name : names) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return false;
  }
  return true;
}

// Only the two texts are checked; any other members of an area are kept and passed on unchanged.
ordered_json parseAreas(const ordered_json& value) {
  if (!value.is_array()) refuse("\"areas\" must be an array");
  for (const auto& area : value)
    if (!hasTexts(area, {"code", "name"}))
      refuse("every entry of \"areas\" needs the texts \"code\" and \"name\"");
  return value;
}

std::optional<ordered_json> parseApiDomain(const ordered_json& value) {
  // A JSON null clears the member, so answers leave api_domain out.
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) refuse("\"api_domain\" must be an object of host texts");
  for (const auto& [key, host] : value.items())
    if (!host.is_string()) refuse("\"api_domain\".\"" + key + "\" must be a text");
  return value;
}

std::optional<ordered_json> parseNotice(const ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  if (!hasTexts(value, {"title", "text", "button"}))
    refuse("\"notice\" needs the texts \"title\", \"text\" and \"button\"");
  // A missing url becomes "", so the stored notice always has exactly these four members, and any
  // other members of the input are dropped.
  const auto url = value.find("url");
  if (url != value.end() && !url->is_string()) refuse("\"notice\".\"url\" must be a text");
  // The client reads all four members, in this order.
  return ordered_json{{"title", value["title"]},
                      {"text", value["text"]},
                      {"button", value["button"]},
                      {"url", url == value.end() ? ordered_json("") : *url}};
}

ordered_json parseServices(const ordered_json& value) {
  if (!value.is_object()) refuse("\"services\" must be an object of area names");
  for (const auto& [area, credentials] : value.items())
    if (!credentials.is_object()) refuse("\"services\".\"" + area + "\" must be an object");
  return value;
}

std::optional<TemplateSource> parseTemplate(const ordered_json& value, std::string_view name,
                                            const std::filesystem::path& baseDir) {
  // A null clears that template, so {"rule": null} leaves ruleTemplate empty.
  if (value.is_null()) return std::nullopt;
  const std::string where = "\"templates\".\"" + std::string(name) + "\"";
  // hasTexts runs first, so get<std::string> is only reached on strings; a version of "" is
  // refused.
  if (!hasTexts(value, {"version", "file"}) || value["version"].get<std::string>().empty())
    refuse(where + " needs the texts \"version\" (not empty) and \"file\"");
  std::filesystem::path file = value["file"].get<std::string>();
  // With the baseDir from loadConfigFile, a config at conf/demo.json naming "rules.txt" yields the
  // absolute conf/rules.txt, while absolute paths are kept as given. The file is not opened here,
  // so a missing template file is not noticed at this point.
  if (file.is_relative()) file = baseDir / file;
  return TemplateSource{value["version"].get<std::string>(), file};
}

void parseTemplates(const ordered_json& value, const std::filesystem::path& baseDir,
                    Config& config) {
  if (!value.is_object()) refuse("\"templates\" must be an object");
  // A template not named here keeps its earlier value, which by default is none.
  for (const auto& [key, source] : value.items()) {
    if (key == "rule")
      config.ruleTemplate = parseTemplate(source, key, baseDir);
    else if (key == "global")
      config.globalTemplate = parseTemplate(source, key, baseDir);
    else
      refuse("unknown template \"" + key + "\" (known: rule, global)");
  }
}

void parseApp(const ordered_json& value, Config& config) {
  if (!value.is_object()) refuse("\"app\" must be an object");
  for (const auto& [key, member] : value.items()) {
    // A known key with the wrong type, such as "upgrade": "yes", falls through to the same refusal
    // as an unknown key.
    if (key == "version" && member.is_string())
      config.appVersion = member.get<std::string>();
    else if (key == "upgrade" && member.is_boolean())
      config.appUpgrade = member.get<bool>();
    else
      refuse("\"app\" holds a text \"version\" and a boolean \"upgrade\", not \"" + key + "\"");
  }
}

std::vector<ConfiguredAccount> parseAccounts(const ordered_json& value) {
  if (!value.is_array()) refuse("\"accounts\" must be an array");
  std::vector<ConfiguredAccount> accounts;
  // Entries are kept in file order, and the same username given twice is not rejected here.
  for (const auto& account : value) {
    if (!hasTexts(account, {"username", "password"}) ||
        account["username"].get<std::string>().empty() ||
        account["password"].get<std::string>().empty())
      refuse("every account needs a \"username\" and a \"password\", neither empty");
    accounts.push_back(
        {account["username"].get<std::string>(), account["password"].get<std::string>()});
  }
  return accounts;
}

}  // namespace

// Serves as the configuration when no file is given and as the base that each parsed file
// overrides. No notice, api domain or templates are set, so those stay empty unless configured.
Config defaultConfig() {
  Config config;
  config.areas = ordered_json::array({
      {{"code", "jp"}, {"name", "日本"}},
      {{"code", "us"}, {"name", "美国"}},
      {{"code", "hk"}, {"name", "香港"}},
      {{"code", "sg"}, {"name", "新加坡"}},
  });
  config.promotion = {{"url", "https://orvan.example/promo"}};
  config.kefuUrl = "https://orvan.example/support";
  // "*" is the entry used for any area that has no credentials of its own.
  config.services = {{"*",
                      {{"host", "127.0.0.1"},
                       {"port", 18443},
                       {"secret", "demo-trojan-secret"},
                       {"sni", "localhost"},
                       {"gpt_host", "127.0.0.1"},
                       {"gpt_port", 18388},
                       {"gpt_password", "demo-shadowsocks-password"}}}};
  config.appVersion = "20250101";
  config.accounts = {{"alice", "wonderland"}};
  return config;
}

Config parseConfig(const ordered_json& json, const std::filesystem::path& baseDir) {
  if (!json.is_object()) refuse("the configuration must be a JSON object");
  Config config = defaultConfig();
  for (const auto& [key, value] : json.items()) {
    if (key == "areas") {
      config.areas = parseAreas(value);
    } else if (key == "promotion") {
      if (!value.is_object()) refuse("\"promotion\" must be an object");
      config.promotion = value;
    } else if (key == "api_domain") {
      config.apiDomain = parseApiDomain(value);
    } else if (key == "notice") {
      config.notice = parseNotice(value);
    } else if (key == "kefu_url") {
      if (!value.is_string()) refuse("\"kefu_url\" must be a text");
      config.kefuUrl = value.get<std::string>();
    } else if (key == "services") {
      config.services = parseServices(value);
    } else if (key == "templates") {
      parseTemplates(value, baseDir, config);
    } else if (key == "app") {
      parseApp(value, config);
    } else if (key == "accounts") {
      config.accounts = parseAccounts(value);
    } else if (key == "token_lifetime_seconds") {
      // is_number_integer rejects values such as 1.5 or "3600", and zero or negatives are refused.
      // For example, 3600 gives a one-hour token lifetime.
      if (!value.is_number_integer() || value.get<long long>() <= 0)
        refuse("\"token_lifetime_seconds\" must be a positive whole number");
      config.tokenLifetime = std::chrono::seconds(value.get<long long>());
    } else {
      refuse("unknown member \"" + key + "\"");
    }
  }
  return config;
}

Config loadConfigFile(const std::filesystem::path& file) {
  const auto text = readFile(file);
  if (!text) throw ConfigError("config: cannot read " + file.string());
  // Passing false makes a parse error return a discarded value instead of throwing, which the next
  // line checks.
  auto json = ordered_json::parse(*text, nullptr, false);
  if (json.is_discarded()) throw ConfigError("config: " + file.string() + " is not valid JSON");
  // absolute() resolves a relative --config path against the current working directory, so
  // relative template files are found next to the config file.
  return parseConfig(json, std::filesystem::absolute(file).parent_path());
}

}  // namespace orvan::demo
