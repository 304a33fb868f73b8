// What the backend answers with: areas, service credentials, templates, notices, the
// accounts that exist from the start. Read from a JSON file at start and replaceable at run
// time through the test controls; anything left out takes a demo default.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvan::demo {

struct TemplateSource {
  std::string version;
  std::filesystem::path file;
};

struct ConfiguredAccount {
  std::string username;
  std::string password;
};

struct Config {
  nlohmann::ordered_json areas;                     // [{"code","name"}, ...]
  nlohmann::ordered_json promotion;                 // passed on as it is
  std::optional<nlohmann::ordered_json> apiDomain;  // left out of answers when absent
  std::optional<nlohmann::ordered_json> notice;     // {"title","text","button","url"}
  std::string kefuUrl;
  nlohmann::ordered_json services;  // area name (or "*" for any other) -> credentials
  std::optional<TemplateSource> ruleTemplate;
  std::optional<TemplateSource> globalTemplate;
  std::string appVersion;
  bool appUpgrade = false;
  std::vector<ConfiguredAccount> accounts;
  std::chrono::seconds tokenLifetime{86400};
};

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Config defaultConfig();

// Members left out keep their default; relative template files are found from `baseDir`.
// Unknown members are refused, so a misspelt one does not go unnoticed. Throws ConfigError.
Config parseConfig(const nlohmann::ordered_json& json, const std::filesystem::path& baseDir);
Config loadConfigFile(const std::filesystem::path& file);

}  // namespace orvan::demo
