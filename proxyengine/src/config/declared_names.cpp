#include "config/declared_names.h"

#include "config/model.h"
#include "config/text_checks.h"
#include "config/yaml_fields.h"

namespace orvan::engine::config_reading {

void Names::declare(const YAML::Node& at, const std::string& name) {
  if (name == kDirect || name == kReject) {
    fail(at, shown(name) + " is built in and cannot be declared");
  }
  const auto [it, inserted] = lines_.try_emplace(name, lineOf(at));
  if (!inserted) {
    fail(at, "duplicate name " + shown(name) + " (first declared on line " +
                 std::to_string(it->second) + ")");
  }
}

bool Names::known(const std::string& name) const {
  return name == kDirect || name == kReject || lines_.count(name) != 0;
}

std::string nameOf(const YAML::Node& node, std::string_view what) {
  auto name = nonEmptyOf(node, what);
  // A name is written inside rules, between commas, so it must survive that.
  if (name.find(',') != std::string::npos) fail(node, std::string(what) + " must not contain ','");
  if (name.front() == ' ' || name.back() == ' ') {
    fail(node, std::string(what) + " must not begin or end with a space");
  }
  return name;
}

std::string declaredName(const Fields& fields, const YAML::Node& entry, const std::string& kind,
                         Names& names) {
  const auto nameNode = fields.get("name");
  if (!nameNode.IsDefined()) fail(entry, "a " + kind + " has no 'name'");
  auto name = nameOf(nameNode, kind + " name");
  names.declare(nameNode, name);
  return name;
}

}  // namespace orvan::engine::config_reading
