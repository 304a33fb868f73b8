// A real peer program (an upstream proxy from the distribution) run in the foreground for
// one test: started with a configuration file, ready once its port accepts connections,
// stopped and reaped when the object goes. Everything it prints lands in a log file the
// test can read, which is how a test proves the peer carried its traffic.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvan::test {

class PeerProcess {
 public:
  // Bytes a ready peer answers with a reply starting with `expect`. A program may accept
  // connections before it can serve them (one that hands them to helpers it has yet to
  // start); a probe waits for the answer instead.
  struct Probe {
    std::string send;
    std::string expect;
  };

  // Writes `configText` to a temporary file, runs `command` with every "{config}"
  // argument replaced by that file's path (and "{pidfile}" by a path for the program's pid
  // file), and waits (bounded) until 127.0.0.1:`port` accepts connections, and answers
  // `probe` if given, or the program exits.
  PeerProcess(const std::string& name, std::vector<std::string> command,
              const std::string& configText, unsigned short port,
              std::optional<Probe> probe = std::nullopt);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool ready() const { return ready_; }
  unsigned short port() const { return port_; }
  // Everything the program has printed so far.
  std::string log() const;
  // How many log lines contain `fragment`, waiting (bounded) until there are at least
  // `atLeast`: a peer may write its line a moment after the client saw its reply.
  int countLines(const std::string& fragment, int atLeast = 1,
                 std::chrono::milliseconds patience = std::chrono::seconds(3)) const;

 private:
  void stop();

  std::string logPath_;
  std::vector<std::string> files_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace orvan::test
