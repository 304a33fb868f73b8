#include "route/keyword_matcher.h"

#include <algorithm>

namespace orvan::engine {

namespace {

std::uint32_t byteWords(std::uint32_t edgeCount) { return (edgeCount + 3) / 4; }

}  // namespace

void KeywordMatcher::add(std::string_view keyword, std::uint32_t index) {
  std::uint32_t node = 0;
  for (const char c : keyword) {
    const auto byte = static_cast<unsigned char>(c);
    const auto key = (std::uint64_t{node} << 8) | byte;
    const auto [it, inserted] =
        draft_.edges.try_emplace(key, static_cast<std::uint32_t>(draft_.best.size()));
    if (inserted) {
      draft_.best.push_back(kNone);
      draft_.children.emplace_back();
      draft_.children[node].emplace_back(byte, it->second);
    }
    node = it->second;
  }
  draft_.best[node] = std::min(draft_.best[node], index);
}

std::uint32_t KeywordMatcher::child(std::uint32_t state, unsigned char byte) const {
  const auto* record = states_.data() + state;
  const auto count = record[kCount];
  const auto* bytes = reinterpret_cast<const unsigned char*>(record + kEdges);
  const auto* it = std::lower_bound(bytes, bytes + count, byte);
  if (it == bytes + count || *it != byte) return kNone;
  return record[kEdges + byteWords(count) + static_cast<std::uint32_t>(it - bytes)];
}

void KeywordMatcher::build() {
  // Breadth-first order, children in byte order.
  const auto count = draft_.best.size();
  std::vector<std::uint32_t> order{0};
  order.reserve(count);
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto& kids = draft_.children[order[i]];
    std::sort(kids.begin(), kids.end());
    for (const auto& kid : kids) order.push_back(kid.second);
  }
  std::vector<std::uint32_t> offset(count, 0);
  std::uint32_t size = 0;
  for (const auto old : order) {
    offset[old] = size;
    const auto edges = static_cast<std::uint32_t>(draft_.children[old].size());
    size += kEdges + byteWords(edges) + edges;
  }

  states_.assign(size, 0);
  for (const auto old : order) {
    auto* record = states_.data() + offset[old];
    const auto& kids = draft_.children[old];
    const auto edges = static_cast<std::uint32_t>(kids.size());
    record[kBest] = draft_.best[old];
    record[kCount] = edges;
    auto* bytes = reinterpret_cast<unsigned char*>(record + kEdges);
    for (std::uint32_t e = 0; e < edges; ++e) {
      bytes[e] = kids[e].first;
      record[kEdges + byteWords(edges) + e] = offset[kids[e].second];
    }
  }

  rootNext_.assign(256, 0);
  for (const auto& [byte, kid] : draft_.children[0]) rootNext_[byte] = offset[kid];

  // Fail links in breadth-first order, so a state's fail target is finished before it.
  for (const auto old : order) {
    const auto parent = offset[old];
    for (const auto& [byte, kidOld] : draft_.children[old]) {
      const auto kid = offset[kidOld];
      std::uint32_t fail = 0;
      if (parent != 0) {
        std::uint32_t state = states_[parent + kFail];
        while (true) {
          const auto next = state == 0 ? rootNext_[byte] : child(state, byte);
          if (next != kNone) {
            fail = next;
            break;
          }
          state = states_[state + kFail];
        }
      }
      states_[kid + kFail] = fail;
      states_[kid + kBest] = std::min(states_[kid + kBest], states_[fail + kBest]);
    }
  }
  draft_ = Draft{};
}

std::uint32_t KeywordMatcher::lowestIn(std::string_view text) const {
  if (rootNext_.empty() || states_[kCount] == 0) return kNone;
  std::uint32_t best = kNone;
  std::uint32_t state = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    while (true) {
      if (state == 0) {
        state = rootNext_[byte];
        break;
      }
      const auto next = child(state, byte);
      if (next != kNone) {
        state = next;
        break;
      }
      state = states_[state + kFail];
    }
    best = std::min(best, states_[state + kBest]);
  }
  return best;
}

}  // namespace orvan::engine
