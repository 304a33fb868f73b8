// Finds, among many keywords, the one with the lowest rule index that occurs anywhere in
// a host name, in time proportional to the host name's length however many keywords
// there are (an Aho-Corasick automaton over bytes).
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvan::engine {

class KeywordMatcher {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Keywords must all be added before `build`, and `build` must run before a search.
  void add(std::string_view keyword, std::uint32_t index);
  void build();

  // Lowest index among the keywords contained in `text`, or kNone.
  std::uint32_t lowestIn(std::string_view text) const;

 private:
  // The trie as it grows.
  struct Draft {
    std::vector<std::uint32_t> best{kNone};
    std::unordered_map<std::uint64_t, std::uint32_t> edges;  // (node << 8 | byte) -> child
    std::vector<std::vector<std::pair<unsigned char, std::uint32_t>>> children{{}};
  };

  // The finished automaton, one record per state in a single array, numbered breadth first
  // so that the shallow states a search spends most of its time in sit together at the
  // front. A state is the offset of its record:
  //   [best] [fail] [edge count n] [n edge bytes, sorted, padded to whole words] [n targets]
  // `best` is the lowest index of a keyword ending here or at a state reached by fail links.
  static constexpr std::uint32_t kBest = 0;
  static constexpr std::uint32_t kFail = 1;
  static constexpr std::uint32_t kCount = 2;
  static constexpr std::uint32_t kEdges = 3;

  std::uint32_t child(std::uint32_t state, unsigned char byte) const;

  Draft draft_;
  std::vector<std::uint32_t> states_;
  std::vector<std::uint32_t> rootNext_;  // full table for the root
};

}  // namespace orvan::engine
