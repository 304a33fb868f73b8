#include "runtime/engine_log.h"

#include <unistd.h>

#include <string>

namespace orvan::engine {

void logLine(std::string_view line) {
  std::string text = "orvan-engine: ";
  text += line;
  text += '\n';
  // Nothing to do when standard error is gone: the line is lost with it.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace orvan::engine
