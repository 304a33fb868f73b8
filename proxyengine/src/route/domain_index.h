// DOMAIN and DOMAIN-SUFFIX rules, indexed so that a lookup touches about the same memory for
// a hundred thousand rules as for a hundred: a host name is hashed once per label suffix,
// a small Bloom filter turns most of those hashes away, and the few left are looked up in
// one open-addressed table whose entry carries everything a hit needs.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::engine {

class DomainIndex {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // A rule found for a host: its index, the caller's tag for it and the name it was
  // written with (valid as long as the index).
  struct Found {
    std::uint32_t index = kNone;
    std::uint32_t tag = 0;
    bool exact = false;
    std::string_view name;
  };

  // Names are lower-case without a trailing dot. All names are added before `build`.
  void addExact(std::string_view name, std::uint32_t index, std::uint32_t tag);
  void addSuffix(std::string_view name, std::uint32_t index, std::uint32_t tag);
  void build();

  // The rule with the lowest index among the exact names equal to `host` and the suffixes
  // that are `host` or end it at a label boundary; index kNone when there is none.
  Found lowestFor(std::string_view host) const;

 private:
  struct Pending {
    std::string name;
    std::uint32_t exact = kNone;
    std::uint32_t exactTag = 0;
    std::uint32_t suffix = kNone;
    std::uint32_t suffixTag = 0;
  };
  static constexpr std::size_t kInlineName = 32;
  // One cache line: a hit reads this line and nothing else (unless the name is long).
  struct alignas(64) Slot {
    std::uint64_t hash = 0;
    std::uint32_t exact = kNone;
    std::uint32_t suffix = kNone;
    std::uint32_t exactTag = 0;
    std::uint32_t suffixTag = 0;
    std::uint32_t nameLength = kNone;  // kNone: an empty slot
    std::uint32_t nameOffset = 0;      // into longNames_, for names beyond kInlineName
    char name[kInlineName] = {};

    std::string_view nameIn(const std::string& longNames) const {
      return nameLength <= kInlineName ? std::string_view(name, nameLength)
                                       : std::string_view(longNames).substr(nameOffset, nameLength);
    }
  };

  void add(std::string_view name, std::uint32_t index, std::uint32_t tag, bool exact);
  bool mayContain(std::uint64_t hash) const;
  const Slot* find(std::uint64_t hash, std::string_view name) const;

  std::vector<Pending> pending_;
  std::vector<Slot> slots_;           // power-of-two size, at most half full
  std::string longNames_;             // names too long for a slot, back to back
  std::vector<std::uint64_t> bloom_;  // blocks of eight words, one block per name
};

}  // namespace orvan::engine
