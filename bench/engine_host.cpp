// Runs the engine library as a process of its own, as the benchmarks need it: one process
// per engine, so its resident memory can be read from /proc and it can be stopped at will.
//
//   engine-host [--library PATH] [--home DIR] CONFIG.yaml
//
// Prints "open-file limit <soft limit>" and "ready <controller address>" once the proxy
// port is open, then runs until its standard input ends (the parent went away) or it
// receives SIGTERM, SIGINT or SIGHUP. The open-file limit is the engine's to raise, as in
// any host (ORVAN_ENGINE_KEEP_NOFILE_LIMIT=1 asks it not to).
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#ifndef ORVAN_ENGINE_LIBRARY
#error "ORVAN_ENGINE_LIBRARY must name the built engine library"
#endif

namespace {

using SetText = unsigned char (*)(const char*);
using StartRustFn = char* (*)(const char*);
using StartServiceFn = unsigned char (*)();

struct Options {
  std::string library = ORVAN_ENGINE_LIBRARY;
  std::string home;
  std::string config;
};

[[noreturn]] void usage() {
  std::fputs("usage: engine-host [--library PATH] [--home DIR] CONFIG.yaml\n", stderr);
  std::exit(2);
}

Options parseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--library" || arg == "--home") && i + 1 < argc) {
      (arg == "--library" ? options.library : options.home) = argv[++i];
    } else if (!arg.empty() && arg.front() != '-' && options.config.empty()) {
      options.config = arg;
    } else {
      usage();
    }
  }
  if (options.config.empty()) usage();
  if (options.home.empty()) {
    options.home = std::filesystem::absolute(options.config).parent_path().string();
  }
  return options;
}

template <typename Fn>
Fn symbol(void* handle, const char* name) {
  void* address = dlsym(handle, name);
  if (!address) {
    std::fprintf(stderr, "engine-host: the library lacks %s\n", name);
    std::exit(1);
  }
  return reinterpret_cast<Fn>(address);
}

// Blocks until stdin reaches its end or a stop signal arrives.
void waitForStop(int signalFd) {
  std::array<pollfd, 2> fds{{{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}}};
  std::array<char, 256> sink;
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(STDIN_FILENO, sink.data(), sink.size());
      if (n <= 0) return;
    }
  }
}

unsigned long long openFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseArguments(argc, argv);

  // Blocked before the engine starts its threads, which inherit the mask, so the stop
  // signals reach only the signalfd below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return 1;
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("engine-host: signalfd");
    return 1;
  }
  // A benchmark client that goes away mid-write must not kill the engine.
  signal(SIGPIPE, SIG_IGN);

  void* handle = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "engine-host: cannot open %s: %s\n", options.library.c_str(), dlerror());
    return 1;
  }
  const auto setHomeDir = symbol<SetText>(handle, "SetHomeDir");
  const auto setConfig = symbol<SetText>(handle, "SetConfig");
  const auto startRust = symbol<StartRustFn>(handle, "StartRust");
  const auto startService = symbol<StartServiceFn>(handle, "StartService");

  if (setHomeDir(options.home.c_str()) != 1) {
    std::fprintf(stderr, "engine-host: SetHomeDir(%s) failed\n", options.home.c_str());
    return 1;
  }
  if (setConfig(options.config.c_str()) != 1) {
    std::fprintf(stderr, "engine-host: SetConfig(%s) refused the file\n", options.config.c_str());
    return 1;
  }
  const std::string controller = startRust("127.0.0.1:0");
  if (controller.empty()) {
    std::fputs("engine-host: the controller did not start\n", stderr);
    return 1;
  }
  if (startService() != 1) {
    std::fputs("engine-host: StartService failed\n", stderr);
    return 1;
  }
  std::printf("open-file limit %llu\n", openFileLimit());
  std::printf("ready %s\n", controller.c_str());
  std::fflush(stdout);

  waitForStop(signalFd);
  // The C interface has no stop call; the process ends here without unwinding the
  // engine's threads, which the kernel reclaims with everything else.
  std::fflush(stdout);
  std::_Exit(0);
}
