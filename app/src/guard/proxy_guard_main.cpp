// orvan-proxy-guard <record path> [<record id>]
//
// Started by the client when it points the system proxy at the engine, in a session of its
// own, with a socket to the client on its standard input. A client that puts the settings back
// itself writes "release" and the guard exits without a word. When the input ends without that —
// the client was killed, crashed or was stopped by the OOM killer, all of which close its end of
// the pipe at once — the guard puts the user's settings back from the record the client wrote, with
// the same setter code, and exits. Nothing the client does stops it halfway. It has no network
// access to make and no privileges to hold.
#include "app/app_error.h"
#include "platform/proxy_record.h"
#include "platform/system_proxy.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QString>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

// Whatever the client had open (its listening sockets among them) must not live on in
// the guard: a port held here would keep the next client from starting its engine.
void closeInheritedDescriptors() {
#if defined(__linux__)
  if (::close_range(3, ~0U, 0) == 0) {
    return;
  }
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int descriptor = 3; descriptor < (limit > 0 ? limit : 1024); ++descriptor) {
    ::close(descriptor);
  }
}

// True on the client's goodbye, false when the input simply ends.
bool clientSaidGoodbye() {
  std::string received;
  char buffer[64];
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) {
      received.append(buffer, static_cast<size_t>(count));
      if (received.find("release\n") != std::string::npos) {
        return true;
      }
    } else if (count == 0 || errno != EINTR) {
      return false;
    }
  }
}

// Runs the put-back to its end on an event loop of its own. (QCoro::waitFor would never
// return from a put-back that fails, leaving the guard waiting for ever.)
bool putBack(const ProxyRecord& record, SystemProxy& inUse) {
  QEventLoop loop;
  bool done = false;
  bool succeeded = false;
  [[maybe_unused]] auto running = [&]() -> QCoro::Task<> {
    try {
      co_await putBackProxyRecord(record, inUse);
      succeeded = true;
    } catch (const AppError& error) {
      // The record stays: the client's next start tries again.
      std::fprintf(stderr, "orvan-proxy-guard: %s\n", qPrintable(error.text()));
    }
    done = true;
    loop.quit();
  }();
  if (!done) {
    loop.exec();
  }
  return succeeded;
}

}  // namespace

int main(int argc, char** argv) {
  closeInheritedDescriptors();
  // A Ctrl-C or a closed terminal meant for the client is no reason to stop watching.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: orvan-proxy-guard <record path> [<record id>]\n");
    return 2;
  }
  if (clientSaidGoodbye()) {
    return 0;
  }

  const QCoreApplication application(argc, argv);
  const QString recordPath = QString::fromLocal8Bit(argv[1]);
  const QString recordId = argc == 3 ? QString::fromUtf8(argv[2]) : QString();
  const std::unique_ptr<QLockFile> lock = proxyRecordLock(recordPath);
  if (!lock->lock()) {
    std::fprintf(stderr, "orvan-proxy-guard: cannot lock %s\n", qPrintable(recordPath));
    return 1;
  }
  const std::optional<ProxyRecord> record = readProxyRecord(recordPath);
  if (!record || record->id != recordId) {
    return 0;  // put back already, by the client or by a newer one that has its own now
  }
  const std::unique_ptr<SystemProxy> inUse = createSystemProxy();
  if (!putBack(*record, *inUse)) {
    return 1;
  }
  removeProxyRecord(recordPath);
  std::fprintf(stderr, "orvan-proxy-guard: the client went away; the system proxy is restored\n");
  return 0;
}
