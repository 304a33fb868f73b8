// Small checks and formatting helpers for the configuration parser's values and messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvan::engine {

// Plain decimal digits only (no sign, no "0x", no "1_000"). Values beyond 10^18 read as
// 10^18, which every caller rejects as out of range.
std::optional<std::uint64_t> decimalOf(std::string_view text);

bool hasControlCharacter(std::string_view text);

// Lower-case labels of letters, digits, '-' and '_', separated by single dots.
bool isDomainName(std::string_view name);

// Offset of the first byte that is not part of well-formed UTF-8, or npos.
std::size_t firstInvalidUtf8(std::string_view text);

// 1-based line of a byte offset.
int lineAt(std::string_view text, std::size_t offset);

// A value quoted for a message: shortened, control characters shown as '?'.
std::string shown(std::string_view text);
std::string shownBare(std::string_view text);

}  // namespace orvan::engine
