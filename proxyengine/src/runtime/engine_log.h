// The engine's few log lines: things a user's traffic met that no reply can tell (a
// datagram has none). One line each to standard error, written whole by one call so lines
// from several threads never interleave; the host process decides where that goes.
#pragma once

#include <string_view>

namespace orvan::engine {

void logLine(std::string_view line);

}  // namespace orvan::engine
