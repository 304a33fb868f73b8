// Programs run as children of a test: the backend itself (kept running for the test) and
// one-shot tools such as curl.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvan::demo::test {

struct Finished {
  int exitCode = -1;   // -1: did not end by itself in time, or could not start
  std::string output;  // what it printed, stdout and stderr together
};

// Runs `command` to its end (bounded) and collects what it printed.
Finished runToEnd(const std::vector<std::string>& command);

// A folder of its own for one test; kept when the test failed, for a look at the state.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// orvan-demo-backend started with `--data dataDir`, `listeners` times `--listen
// 127.0.0.1:0` and the configuration file if one is given; ready once it has printed its
// listening lines.
class BackendProcess {
 public:
  BackendProcess(const std::filesystem::path& dataDir, int listeners,
                 const std::optional<std::filesystem::path>& configFile);
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  bool ready() const { return ports_.size() == static_cast<std::size_t>(listeners_); }
  const std::vector<unsigned short>& ports() const { return ports_; }
  // The lines it printed while starting.
  const std::string& startOutput() const { return startOutput_; }

  // Sends `signal` and waits for the end: the exit code, or -1 when it did not exit by
  // itself (killed after a while) or was already gone.
  int stop(int signal);

 private:
  int listeners_;
  pid_t pid_ = -1;
  std::vector<unsigned short> ports_;
  std::string startOutput_;
};

}  // namespace orvan::demo::test
