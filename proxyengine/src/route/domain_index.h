// DOMAIN and DOMAIN-SUFFIX rules, indexed so that a lookup touches about the same memory for
// a hundred thousand rules as for a hundred: a host name is hashed once per label suffix,
// a small Bloom filter turns most of those away, and the few left are looked up in one
// open-addressed table.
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

  // Names are lower-case without a trailing dot. All names are added before `build`.
  void addExact(std::string_view name, std::uint32_t index);
  void addSuffix(std::string_view name, std::uint32_t index);
  void build();

  // Lowest index among the exact names equal to `host` and the suffixes that are `host`
  // or end it at a label boundary; kNone when there is none.
  std::uint32_t lowestFor(std::string_view host) const;

 private:
  struct Pending {
    std::string name;
    std::uint32_t exact = kNone;
    std::uint32_t suffix = kNone;
  };
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t exact = kNone;
    std::uint32_t suffix = kNone;
    std::uint32_t keyOffset = 0;
    std::uint32_t keyLength = 0;
  };

  Pending& pending(std::string_view name);
  bool mayContain(std::uint64_t hash) const;
  const Slot* find(std::uint64_t hash, std::string_view name) const;

  std::vector<Pending> pending_;
  std::vector<Slot> slots_;           // power-of-two size, at most half full
  std::string keys_;                  // every name, back to back
  std::vector<std::uint64_t> bloom_;  // blocks of eight words, one block per name
};

}  // namespace orvan::engine
