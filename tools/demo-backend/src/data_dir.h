// The data folder: accounts, the local CA and the admin token live there between runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvan::demo {

// Creates the folder (owner only) when it is missing; throws when it cannot.
std::filesystem::path prepareDataDir(const std::filesystem::path& dir);

// Replaces `file` as a whole: a crash or a full disk leaves the old content, never half of
// the new one. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& file, std::string_view content, mode_t mode);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);

// The token that opens the test controls: read from `admin-token`, made on first start.
std::string ensureAdminToken(const std::filesystem::path& dir);

}  // namespace orvan::demo
