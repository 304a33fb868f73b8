// What one listener was asked, exactly as it arrived, so a test can check what the client
// sent (member order and spacing included) and which host it tried.
#pragma once

#include "http_types.h"

#include <nlohmann/json.hpp>

#include <deque>

namespace orvan::demo {

class RequestLog {
 public:
  void record(const Request& request);
  // [{"method", "path", "authorization", "accept_language", "content_type", "body"}, ...]
  // oldest first; a header the request did not carry is null.
  nlohmann::ordered_json entries() const;
  void clear() { entries_.clear(); }

 private:
  // A test that never clears the log must not grow the backend without end.
  static constexpr std::size_t kMostEntries = 1000;
  std::deque<nlohmann::ordered_json> entries_;
};

}  // namespace orvan::demo
