#pragma once

#include <string>

// A TUN device of this process's own: layer 3, no packet information header, and not
// persistent, so the kernel removes it, with every address, route and per-link setting on
// it, when the last descriptor to it closes, whoever holds that descriptor and however it
// ends.
class TunDevice {
 public:
  // Makes the first free device named after `pattern` ("orvan%d"); raises
  // HelperFailure("device", ...).
  explicit TunDevice(const char* pattern);
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  [[nodiscard]] int descriptor() const { return descriptor_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] int index() const { return index_; }

 private:
  int descriptor_ = -1;
  std::string name_;
  int index_ = 0;
};
