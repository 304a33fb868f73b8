#include "platform/system_proxy_guard_process.h"

#include <QByteArray>
#include <QFile>
#include <QtDebug>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void closeOnExec(int descriptor) { ::fcntl(descriptor, F_SETFD, FD_CLOEXEC); }

// Nothing of this is kept by programs the client starts later (the setters' tools): the
// guard must see the client's end close when the client goes, not when a tool does.
bool socketPair(std::array<int, 2>& ends) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()) != 0) {
    return false;
  }
  for (const int end : ends) {
    closeOnExec(end);
  }
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  ::setsockopt(ends[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return true;
}

bool pipePair(std::array<int, 2>& ends) {
  if (::pipe(ends.data()) != 0) {
    return false;
  }
  for (const int end : ends) {
    closeOnExec(end);
  }
  return true;
}

#if defined(MSG_NOSIGNAL)
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

}  // namespace

std::unique_ptr<ProxyGuardProcess> ProxyGuardProcess::start(const QString& program,
                                                            const QString& recordPath,
                                                            const QString& recordId) {
  // Everything the children use is made before the fork: after it, in a process with
  // threads, only async-signal-safe calls are allowed.
  const std::array<QByteArray, 3> arguments{QFile::encodeName(program),
                                            QFile::encodeName(recordPath), recordId.toUtf8()};
  std::array<char*, 4> argv{};
  for (size_t i = 0; i < arguments.size(); ++i) {
    argv.at(i) = const_cast<char*>(arguments.at(i).constData());
  }

  std::array<int, 2> input{-1, -1};   // [0] the client's end, [1] the guard's input
  std::array<int, 2> status{-1, -1};  // the exec's failure, if any, comes back on it
  if (!socketPair(input)) {
    qWarning() << "The proxy guard did not start: no socket:" << std::strerror(errno);
    return nullptr;
  }
  if (!pipePair(status)) {
    qWarning() << "The proxy guard did not start: no pipe:" << std::strerror(errno);
    ::close(input[0]);
    ::close(input[1]);
    return nullptr;
  }

  // Twice: the first child starts a new session and is gone at once, so the guard is
  // nobody's child but init's, in a session no terminal reaches.
  const pid_t first = ::fork();
  if (first == 0) {
    ::setsid();
    const pid_t guard = ::fork();
    if (guard == 0) {
      ::dup2(input[1], STDIN_FILENO);
      ::execve(argv[0], argv.data(), environ);
      const int failure = errno;
      [[maybe_unused]] const auto written = ::write(status[1], &failure, sizeof failure);
      ::_exit(127);
    }
    ::_exit(guard > 0 ? 0 : 1);
  }
  ::close(input[1]);
  ::close(status[1]);
  int firstStatus = 0;
  const bool forked = first > 0 && ::waitpid(first, &firstStatus, 0) == first &&
                      WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0;
  int execFailure = 0;
  ssize_t read = 0;
  do {
    read = ::read(status[0], &execFailure, sizeof execFailure);
  } while (read < 0 && errno == EINTR);
  ::close(status[0]);
  if (!forked || read > 0) {
    qWarning().noquote() << "The proxy guard did not start:" << program
                         << (read > 0 ? std::strerror(execFailure) : "no process");
    ::close(input[0]);
    return nullptr;
  }
  return std::unique_ptr<ProxyGuardProcess>(new ProxyGuardProcess(input[0]));
}

ProxyGuardProcess::~ProxyGuardProcess() {
  if (socket_ >= 0) {
    ::close(socket_);
  }
}

bool ProxyGuardProcess::watching() const {
  if (socket_ < 0) {
    return false;
  }
  // The guard never writes: its end closing reads here as the end of the stream.
  char byte = 0;
  const ssize_t peeked = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

void ProxyGuardProcess::release() {
  if (socket_ < 0) {
    return;
  }
  static constexpr char goodbye[] = "release\n";
  [[maybe_unused]] const auto sent = ::send(socket_, goodbye, sizeof goodbye - 1, sendFlags);
  ::close(socket_);
  socket_ = -1;
}
