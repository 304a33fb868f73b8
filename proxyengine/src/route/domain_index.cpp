#include "route/domain_index.h"

#include <algorithm>
#include <unordered_map>

namespace orvan::engine {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// FNV-1a over the name read from its end, so that the hashes of all label suffixes of a
// host come out of one pass; then mixed, because FNV's low bits are weak.
std::uint64_t mixed(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

std::uint64_t step(std::uint64_t h, char c) {
  return (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
}

std::uint64_t hashOf(std::string_view name) {
  std::uint64_t h = kFnvOffset;
  for (auto it = name.rbegin(); it != name.rend(); ++it) h = step(h, *it);
  return mixed(h);
}

constexpr unsigned kBloomBits = 7;  // bits set per name, all in one 64-byte block

}  // namespace

void DomainIndex::add(std::string_view name, std::uint32_t index, std::uint32_t tag, bool exact) {
  Pending p{std::string(name)};
  (exact ? p.exact : p.suffix) = index;
  (exact ? p.exactTag : p.suffixTag) = tag;
  pending_.push_back(std::move(p));
}

void DomainIndex::addExact(std::string_view name, std::uint32_t index, std::uint32_t tag) {
  add(name, index, tag, true);
}

void DomainIndex::addSuffix(std::string_view name, std::uint32_t index, std::uint32_t tag) {
  add(name, index, tag, false);
}

void DomainIndex::build() {
  // One entry per distinct name, holding the lowest exact and the lowest suffix rule.
  std::unordered_map<std::string_view, Pending> merged;
  merged.reserve(pending_.size());
  for (const auto& p : pending_) {
    auto& entry = merged.try_emplace(p.name).first->second;
    if (p.exact < entry.exact) {
      entry.exact = p.exact;
      entry.exactTag = p.exactTag;
    }
    if (p.suffix < entry.suffix) {
      entry.suffix = p.suffix;
      entry.suffixTag = p.suffixTag;
    }
  }
  if (merged.empty()) return;

  std::size_t capacity = 8;
  while (capacity < merged.size() * 2) capacity *= 2;
  slots_.assign(capacity, Slot{});
  std::size_t blocks = 1;
  while (blocks * 512 < merged.size() * 16) blocks *= 2;  // about 16 bits per name
  bloom_.assign(blocks * 8, 0);

  for (const auto& [name, entry] : merged) {
    const auto hash = hashOf(name);
    auto position = hash & (capacity - 1);
    while (slots_[position].nameLength != kNone) position = (position + 1) & (capacity - 1);
    auto& slot = slots_[position];
    slot.hash = hash;
    slot.exact = entry.exact;
    slot.suffix = entry.suffix;
    slot.exactTag = entry.exactTag;
    slot.suffixTag = entry.suffixTag;
    slot.nameLength = static_cast<std::uint32_t>(name.size());
    if (name.size() <= kInlineName) {
      std::copy(name.begin(), name.end(), slot.name);
    } else {
      slot.nameOffset = static_cast<std::uint32_t>(longNames_.size());
      longNames_ += name;
    }

    auto* block = &bloom_[((hash >> 32) & (blocks - 1)) * 8];
    const auto bits = hash * 0x9e3779b97f4a7c15ull;
    for (unsigned k = 0; k < kBloomBits; ++k) {
      const auto bit = (bits >> (k * 9)) & 511;
      block[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  merged.clear();
  pending_.clear();
  pending_.shrink_to_fit();
}

bool DomainIndex::mayContain(std::uint64_t hash) const {
  const std::size_t blocks = bloom_.size() / 8;
  const auto* block = &bloom_[((hash >> 32) & (blocks - 1)) * 8];
  const auto bits = hash * 0x9e3779b97f4a7c15ull;
  for (unsigned k = 0; k < kBloomBits; ++k) {
    const auto bit = (bits >> (k * 9)) & 511;
    if ((block[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return false;
  }
  return true;
}

const DomainIndex::Slot* DomainIndex::find(std::uint64_t hash, std::string_view name) const {
  if (!mayContain(hash)) return nullptr;
  const auto mask = slots_.size() - 1;
  for (auto position = hash & mask;; position = (position + 1) & mask) {
    const auto& slot = slots_[position];
    if (slot.nameLength == kNone) return nullptr;
    if (slot.hash == hash && slot.nameIn(longNames_) == name) return &slot;
  }
}

DomainIndex::Found DomainIndex::lowestFor(std::string_view host) const {
  Found found;
  if (slots_.empty() || host.empty()) return found;
  std::uint64_t h = kFnvOffset;
  // From the end: at each label boundary the hash covers exactly that suffix.
  for (std::size_t i = host.size(); i-- > 0;) {
    h = step(h, host[i]);
    if (i != 0 && host[i - 1] != '.') continue;
    const auto* slot = find(mixed(h), host.substr(i));
    if (slot == nullptr) continue;
    const auto name = slot->nameIn(longNames_);
    if (slot->suffix < found.index) found = Found{slot->suffix, slot->suffixTag, false, name};
    if (i == 0 && slot->exact < found.index) found = Found{slot->exact, slot->exactTag, true, name};
  }
  return found;
}

}  // namespace orvan::engine
