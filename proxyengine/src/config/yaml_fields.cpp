#include "config/yaml_fields.h"

#include "config/text_checks.h"

namespace orvan::engine::config_reading {

int lineOf(const YAML::Node& node) {
  if (!node.IsDefined()) return 0;
  const auto mark = node.Mark();
  return mark.line >= 0 ? mark.line + 1 : 0;
}

[[noreturn]] void fail(const YAML::Node& at, std::string message) {
  throw Fault{lineOf(at), std::move(message)};
}

[[noreturn]] void fail(int line, std::string message) { throw Fault{line, std::move(message)}; }

namespace {

std::string joined(std::initializer_list<std::string_view> words) {
  std::string out;
  for (const auto word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

}  // namespace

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

Fields::Fields(const YAML::Node& map, const std::string& what) : map_(map) {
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

void Fields::allowOnly(std::initializer_list<std::string_view> known,
                       const std::string& where) const {
  for (const auto& entry : entries_) {
    bool found = false;
    for (const auto k : known) found = found || entry.name == k;
    if (!found) {
      fail(entry.key, "unknown key " + shown(entry.name) + " " + where +
                          " (known keys: " + joined(known) + ")");
    }
  }
}

YAML::Node Fields::get(std::string_view name) const {
  const auto* entry = find(name);
  if (entry == nullptr) return YAML::Node(YAML::NodeType::Undefined);
  if (entry->value.IsNull()) fail(entry->key, shown(entry->name) + " has no value");
  return entry->value;
}

YAML::Node Fields::required(std::string_view name, const std::string& owner) const {
  auto value = get(name);
  if (!value.IsDefined()) fail(map_, owner + " has no '" + std::string(name) + "'");
  return value;
}

YAML::Node Fields::section(std::string_view name) const {
  const auto* entry = find(name);
  return entry != nullptr && !entry->value.IsNull() ? entry->value
                                                    : YAML::Node(YAML::NodeType::Undefined);
}

const Fields::Entry* Fields::find(std::string_view name) const {
  const auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

}  // namespace orvan::engine::config_reading
