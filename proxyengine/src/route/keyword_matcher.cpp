#include "route/keyword_matcher.h"

#include <algorithm>

namespace orvan::engine {

namespace {

std::uint32_t byteWords(std::uint32_t edgeCount) { return (edgeCount + 3) / 4; }

std::uint64_t edgeKey(std::uint32_t node, unsigned char byte) {
  return (std::uint64_t{node} << 8) | byte;
}

}  // namespace

void KeywordMatcher::add(std::string_view keyword, std::uint32_t index) {
  std::uint32_t node = 0;
  for (const char c : keyword) {
    const auto byte = static_cast<unsigned char>(c);
    const auto [it, inserted] = draft_.edges.try_emplace(
        edgeKey(node, byte), static_cast<std::uint32_t>(draft_.best.size()));
    if (inserted) {
      draft_.best.push_back(kNone);
      draft_.children.emplace_back();
      draft_.children[node].emplace_back(byte, it->second);
    }
    node = it->second;
  }
  draft_.best[node] = std::min(draft_.best[node], index);
}

std::uint32_t KeywordMatcher::sparseChild(std::uint32_t state, unsigned char byte) const {
  const auto* record = edges_.data() + edgeOffset_[state - denseCount_];
  const auto count = record[0];
  const auto* bytes = reinterpret_cast<const unsigned char*>(record + 1);
  const auto* it = std::lower_bound(bytes, bytes + count, byte);
  if (it == bytes + count || *it != byte) return kNone;
  return record[1 + byteWords(count) + static_cast<std::uint32_t>(it - bytes)];
}

void KeywordMatcher::build() {
  const auto count = static_cast<std::uint32_t>(draft_.best.size());

  // Breadth-first order (children in byte order), fail links and outputs, still in the
  // draft's numbering; a state's fail target is shallower, so it is finished first.
  std::vector<std::uint32_t> order{0};
  order.reserve(count);
  std::vector<std::uint32_t> fail(count, 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto parent = order[i];
    auto& kids = draft_.children[parent];
    std::sort(kids.begin(), kids.end());
    for (const auto& [byte, kid] : kids) {
      order.push_back(kid);
      if (parent == 0) continue;
      auto state = fail[parent];
      while (true) {
        const auto it = draft_.edges.find(edgeKey(state, byte));
        if (it != draft_.edges.end()) {
          fail[kid] = it->second;
          break;
        }
        if (state == 0) break;
        state = fail[state];
      }
      draft_.best[kid] = std::min(draft_.best[kid], draft_.best[fail[kid]]);
    }
  }

  std::vector<std::uint32_t> id(count);
  for (std::uint32_t i = 0; i < count; ++i) id[order[i]] = i;
  best_.resize(count);
  fail_.resize(count);
  for (std::uint32_t old = 0; old < count; ++old) {
    best_[id[old]] = draft_.best[old];
    fail_[id[old]] = id[fail[old]];
  }

  std::vector<unsigned char> classBytes{0};
  for (const auto& [key, kid] : draft_.edges) {
    const auto byte = static_cast<unsigned char>(key & 0xFF);
    if (byteClass_[byte] == 0) {
      byteClass_[byte] = static_cast<std::uint16_t>(classBytes.size());
      classBytes.push_back(byte);
    }
  }
  classCount_ = static_cast<std::uint32_t>(classBytes.size());
  denseCount_ =
      static_cast<std::uint32_t>(std::min<std::size_t>(count, denseBudget_ / classCount_));
  denseCount_ = std::max<std::uint32_t>(denseCount_, 1);

  // Dense rows, each built from its own edges and the finished row of its fail target.
  dense_.assign(std::size_t{denseCount_} * classCount_, 0);
  for (std::uint32_t state = 0; state < denseCount_; ++state) {
    auto* row = &dense_[std::size_t{state} * classCount_];
    if (state != 0) {
      const auto* failRow = &dense_[std::size_t{fail_[state]} * classCount_];
      std::copy(failRow, failRow + classCount_, row);
    }
    for (const auto& [byte, kid] : draft_.children[order[state]]) {
      row[byteClass_[byte]] = id[kid];
    }
    for (std::uint32_t c = 0; c < classCount_; ++c) {
      const auto target = row[c] & ~kHasOutput;
      row[c] = target | (best_[target] != kNone ? kHasOutput : 0);
    }
  }

  for (std::uint32_t state = denseCount_; state < count; ++state) {
    const auto& kids = draft_.children[order[state]];
    const auto edgeCount = static_cast<std::uint32_t>(kids.size());
    edgeOffset_.push_back(static_cast<std::uint32_t>(edges_.size()));
    const auto start = edges_.size();
    edges_.resize(start + 1 + byteWords(edgeCount) + edgeCount, 0);
    edges_[start] = edgeCount;
    auto* bytes = reinterpret_cast<unsigned char*>(&edges_[start + 1]);
    for (std::uint32_t e = 0; e < edgeCount; ++e) {
      bytes[e] = kids[e].first;
      edges_[start + 1 + byteWords(edgeCount) + e] = id[kids[e].second];
    }
  }
  draft_ = Draft{};
}

std::uint32_t KeywordMatcher::lowestIn(std::string_view text) const {
  if (best_.size() <= 1) return kNone;
  std::uint32_t best = kNone;
  std::uint32_t state = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const auto cls = byteClass_[byte];
    if (cls == 0) {
      state = 0;  // no keyword contains this byte, so none spans it
      continue;
    }
    while (true) {
      if (state < denseCount_) {
        const auto next = dense_[std::size_t{state} * classCount_ + cls];
        state = next & ~kHasOutput;
        if ((next & kHasOutput) != 0) best = std::min(best, best_[state]);
        break;
      }
      const auto next = sparseChild(state, byte);
      if (next != kNone) {
        state = next;
        best = std::min(best, best_[state]);
        break;
      }
      state = fail_[state];
    }
  }
  return best;
}

}  // namespace orvan::engine
