/*
 * Runs child programs for tests with their output on a pipe, and reaps them within time limits.
 * spawnWithPipe starts a child and returns the pipe's read end. readSome drains that pipe until a
 * shared deadline. reap collects the exit code, or kills a child that overstays. runToEnd chains
 * the three for one-shot tools, while BackendProcess reads only until its listening lines appear
 * and leaves the child running for stop to reap later.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

extern char** environ;

namespace orvan::demo::test {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds both a one-shot run's reading and a backend's start-up; past it, reading stops with
// whatever was printed so far.
constexpr auto kPatience = std::chrono::seconds(30);

// Starts `command` with its stdout (and stderr when `withErrors`) into a pipe; the read
// end, or -1.
pid_t spawnWithPipe(const std::vector<std::string>& command, bool withErrors, int& readEnd) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  // posix_spawnp needs non-const char*, so argv points into this copy and ends with the required
  // null.
  std::vector<std::string> arguments = command;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  if (withErrors) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (failed != 0) {
    ::close(pipeEnds[0]);
    return -1;
  }
  readEnd = pipeEnds[0];
  return pid;
}

// Reads what is there within `until`; false at the end of the output or the deadline.
bool readSome(int fd, std::string& into, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  if (left.count() <= 0) return false;
  pollfd readable{fd, POLLIN, 0};
  // poll gives 0 on timeout and -1 on error; a closed write end shows as readable, and the read
  // below then returns 0 and ends the caller's loop.
  if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  into.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// The exit code once `pid` has ended within `patience`; else it is killed and -1.
int reap(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Finished runToEnd(const std::vector<std::string>& command) {
  Finished result;
  int fd = -1;
  const pid_t pid = spawnWithPipe(command, true, fd);
  if (pid < 0) return result;
  const auto deadline = Clock::now() + kPatience;
  while (readSome(fd, result.output, deadline)) {
  }
  ::close(fd);
  result.exitCode = reap(pid, std::chrono::seconds(5));
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvan-demo-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temp folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // HasFailure looks at the test running now, so a failed test leaves its folder behind.
  if (::testing::Test::HasFailure()) {
    std::cerr << "kept " << path_ << " for a look\n";
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

BackendProcess::BackendProcess(const std::filesystem::path& dataDir, int listeners,
                               const std::optional<std::filesystem::path>& configFile)
    : listeners_(listeners) {
  std::vector<std::string> command{ORVAN_DEMO_BACKEND, "--data", dataDir.string()};
  for (int i = 0; i < listeners; ++i) {
    command.push_back("--listen");
    // Port 0 lets the system pick a free port; the chosen ports are read back from the listening
    // lines.
    command.push_back("127.0.0.1:0");
  }
  if (configFile) {
    command.push_back("--config");
    command.push_back(configFile->string());
  }
  int fd = -1;
  // Its errors go to the test's own output, where ctest keeps them.
  pid_ = spawnWithPipe(command, false, fd);
  if (pid_ < 0) return;
  const std::regex line(R"(listening https://127\.0\.0\.1:(\d+)\n)");
  const auto deadline = Clock::now() + kPatience;
  // The whole output is scanned again after each chunk because a line may arrive split across
  // reads; clearing first keeps ports from being counted twice. The loop ends once there are as
  // many ports as listeners, or at end of output or the deadline, which leaves ready() false.
  while (!ready() && readSome(fd, startOutput_, deadline)) {
    ports_.clear();
    for (std::sregex_iterator match(startOutput_.begin(), startOutput_.end(), line), end;
         match != end; ++match)
      ports_.push_back(static_cast<unsigned short>(std::stoi((*match)[1])));
  }
  ::close(fd);
}

BackendProcess::~BackendProcess() { stop(SIGTERM); }

int BackendProcess::stop(int signal) {
  if (pid_ < 0) return -1;
  ::kill(pid_, signal);
  const int code = reap(pid_, std::chrono::seconds(10));
  // Clearing pid_ makes a second stop, such as the destructor's after an explicit stop, return -1
  // without sending a signal.
  pid_ = -1;
  return code;
}

}  // namespace orvan::demo::test
