/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal. The handler writes the signal number as one
 * byte into a non-blocking pipe, and a socket notifier on the read end wakes the event loop.
 * There, received() drains the pipe and emits terminationRequested once. The constructor installs
 * the handlers only after the pipe and notifier exist, and the destructor restores the default
 * actions before it closes the pipe.
 */
#include "termination_signals.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace {

// A signal handler can reach nothing but a static; it only writes one byte to the pipe
// whose other end the event loop watches.
volatile std::sig_atomic_t signalWriteEnd = -1;

extern "C" void onTerminationSignal(int number) {
  // write() may change errno, which the interrupted code may be about to read, so it is put back
  // before returning.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (signalWriteEnd >= 0) {
    [[maybe_unused]] const auto written = ::write(signalWriteEnd, &byte, 1);
  }
  errno = savedErrno;
}

constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  // pipe() and fcntl() rather than pipe2(), which macOS lacks.
  if (::pipe(pipe_.data()) != 0) {
    // Without a pipe no handler is installed, so these signals keep their default action and end
    // the process.
    return;
  }
  for (const int fd : pipe_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  signalWriteEnd = pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::received);
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : handledSignals) {
    ::sigaction(number, &action, nullptr);
  }
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int number : handledSignals) {
    ::sigaction(number, &action, nullptr);
  }
  signalWriteEnd = -1;
  notifier_.reset();
  for (const int fd : pipe_) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

void TerminationSignals::received() {
  std::array<unsigned char, 16> bytes{};
  while (::read(pipe_[0], bytes.data(), bytes.size()) > 0) {
  }
  if (requested_) {
    ::_exit(1);
  }
  requested_ = true;
  Q_EMIT terminationRequested();
}
