#include "peer_process.h"

#include "engine_library.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvan::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(20);

// True when 127.0.0.1:`port` accepts a connection and, given a probe, answers it as
// expected within `patience`.
bool answers(unsigned short port, const std::optional<PeerProcess::Probe>& probe,
             std::chrono::milliseconds patience) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok && probe) {
    ok = ::send(fd, probe->send.data(), probe->send.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(probe->send.size());
    std::string got;
    const auto deadline = Clock::now() + patience;
    while (ok && got.size() < probe->expect.size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd readable{fd, POLLIN, 0};
      char chunk[256];
      ssize_t n = 0;
      ok = left.count() > 0 && ::poll(&readable, 1, static_cast<int>(left.count())) > 0 &&
           (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;
      if (ok) got.append(chunk, static_cast<std::size_t>(n));
    }
    ok = ok && got.compare(0, probe->expect.size(), probe->expect) == 0;
  }
  ::close(fd);
  return ok;
}

// True once `pid` has ended (and is reaped).
bool ended(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

PeerProcess::PeerProcess(const std::string& name, std::vector<std::string> command,
                         const std::string& configText, unsigned short port,
                         std::optional<Probe> probe)
    : port_(port) {
  const std::string stem = name + "-" + std::to_string(port);
  files_.push_back(writeTempFile(stem + ".conf", configText));
  logPath_ = writeTempFile(stem + ".log", "");
  files_.push_back(logPath_);
  files_.push_back(writeTempFile(stem + ".pid", ""));
  for (auto& argument : command) {
    if (argument == "{config}") argument = files_[0];
    if (argument == "{pidfile}") argument = files_[2];
  }

  std::vector<char*> argv;
  for (auto& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Its own process group, so the helpers some peers fork go with it; none of the
  // engine's sockets leak into it (they would keep the engine's ports open).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath_.c_str(), O_WRONLY | O_APPEND,
                                   0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::ofstream(logPath_, std::ios::app) << "cannot start " << command.front() << "\n";
    return;
  }
  pid_ = pid;

  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (ended(pid_)) {
      pid_ = -1;
      return;
    }
    if (answers(port_, probe, std::chrono::seconds(2))) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

PeerProcess::~PeerProcess() {
  stop();
  // A failed test keeps them for a look at what the peer saw.
  if (::testing::Test::HasFailure()) return;
  std::error_code ignored;
  for (const auto& file : files_) std::filesystem::remove(file, ignored);
}

void PeerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    if (ended(pid_)) return;
    std::this_thread::sleep_for(kPoll);
  }
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string PeerProcess::log() const {
  std::ifstream file(logPath_, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

int PeerProcess::countLines(const std::string& fragment, int atLeast,
                            std::chrono::milliseconds patience) const {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    int count = 0;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);)
      if (line.find(fragment) != std::string::npos) ++count;
    if (count >= atLeast || Clock::now() >= deadline) return count;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace orvan::test
