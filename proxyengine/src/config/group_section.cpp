#include "config/group_section.h"

#include "config/text_checks.h"
#include "config/yaml_fields.h"

#include <unordered_map>

namespace orvan::engine::config_reading {

ParsedGroup parseGroup(const YAML::Node& node, Names& names) {
  Fields fields(node, "a group");
  ParsedGroup parsed;
  parsed.group.name = declaredName(fields, node, "group", names);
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

namespace {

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

}  // namespace

void checkGroups(const std::vector<ParsedGroup>& groups, const Names& names) {
  for (const auto& group : groups) {
    for (std::size_t i = 0; i < group.group.members.size(); ++i) {
      if (!names.known(group.group.members[i])) {
        fail(group.memberNodes[i], "unknown proxy or group " + shown(group.group.members[i]) +
                                       " in group " + shown(group.group.name));
      }
    }
  }
  checkGroupCycles(groups);
}

}  // namespace orvan::engine::config_reading
