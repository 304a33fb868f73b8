// A far side for routing tests: a network namespace joined to this one by a veth pair,
// with its own hosts file, so the names of its sites resolve only inside it. Programs
// started in it (servers, upstream proxies) are ended with it.
#pragma once

#include <string>
#include <vector>

namespace orvan::test {

class FarSide {
 public:
  // Needs root; `available()` is false (and nothing was created) otherwise.
  explicit FarSide(const std::vector<std::string>& hostNames);
  ~FarSide();
  FarSide(const FarSide&) = delete;
  FarSide& operator=(const FarSide&) = delete;

  bool available() const { return available_; }
  const std::string& address() const { return farAddress_; }
  const std::string& directory() const { return directory_; }

  // Runs `commandLine` (a shell command) inside the namespace in the background; its
  // output goes to <directory>/<name>.log.
  void start(const std::string& name, const std::string& commandLine);
  // Waits (bounded) until address():port accepts connections from this side.
  bool waitForPort(unsigned short port) const;
  std::string log(const std::string& name) const;

 private:
  bool available_ = false;
  std::string namespace_;
  std::string nearLink_;
  std::string farAddress_;
  std::string directory_;
};

}  // namespace orvan::test
