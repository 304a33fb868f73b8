#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

// A step of the helper that failed: `word` is the reply's error word (capture_protocol),
// what() the English reason the client logs.
class HelperFailure : public std::runtime_error {
 public:
  HelperFailure(const char* word, const std::string& reason)
      : std::runtime_error(reason), word_(word) {}

  [[nodiscard]] const char* word() const noexcept { return word_; }

 private:
  const char* word_;
};

// "what: strerror(errno)" for a failed system call.
inline std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}
