// Faults a test switches on for one listener, to see how the client copes with a slow,
// failing or confused backend and moves on to its next host.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::demo {

enum class FaultMode {
  Slow,    // wait, then answer normally
  Status,  // answer with an HTTP error status
  Close,   // drop the connection without a word
  Text,    // answer 200 with a body that is not JSON
  Code,    // answer 200 with a given envelope
};

struct Fault {
  std::string path;  // a request path, or "*" for every request
  FaultMode mode = FaultMode::Status;
  std::chrono::milliseconds delay{1000};
  unsigned status = 500;
  int code = 0;
  std::optional<std::string> message;
  std::optional<std::string> msgUrl;
  int times = -1;  // requests left to meet it; -1: until cleared
};

// The fault a control request describes, or nothing with `error` saying what is wrong.
std::optional<Fault> parseFault(const nlohmann::ordered_json& json, std::string& error);

class FaultTable {
 public:
  // A fault for a path replaces the one set for it before.
  void set(Fault fault);
  void clear() { faults_.clear(); }

  // The fault a request to `path` meets (one for its own path before one for "*"),
  // counting the request against the fault's times.
  std::optional<Fault> take(std::string_view path);

 private:
  std::vector<Fault> faults_;
};

}  // namespace orvan::demo
