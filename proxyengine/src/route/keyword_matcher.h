// Finds, among many keywords, the one with the lowest rule index that occurs anywhere in
// a host name, in time proportional to the host name's length however many keywords
// there are (an Aho-Corasick automaton over bytes).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvan::engine {

class KeywordMatcher {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t kDenseBudget = 1 << 18;  // dense transitions, 1 MiB

  // `denseBudget` bounds the memory of the full transition rows (tests make it small).
  explicit KeywordMatcher(std::size_t denseBudget = kDenseBudget) : denseBudget_(denseBudget) {}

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

  // In a finished automaton states are numbered breadth first, so the shallow states that
  // a search spends most of its time in come first. Those get a full transition row (the
  // fail links already followed): one load per byte of the host name. Deeper states,
  // which a search reaches only along a real keyword prefix, keep just their own edges.
  static constexpr std::uint32_t kHasOutput = 0x8000'0000;  // flag in a dense transition

  std::uint32_t sparseChild(std::uint32_t state, unsigned char byte) const;

  std::size_t denseBudget_;
  Draft draft_;
  std::array<std::uint16_t, 256> byteClass_{};  // 0: the byte is in no keyword
  std::uint32_t classCount_ = 1;
  std::uint32_t denseCount_ = 0;
  std::vector<std::uint32_t> dense_;  // denseCount_ rows of classCount_ transitions
  std::vector<std::uint32_t> best_;   // per state: lowest index ending here or via fail links
  std::vector<std::uint32_t> fail_;
  // Sparse states: per state an offset into edges_, where [count, sorted bytes packed four
  // to a word, targets] follow one another.
  std::vector<std::uint32_t> edgeOffset_;
  std::vector<std::uint32_t> edges_;
};

}  // namespace orvan::engine
