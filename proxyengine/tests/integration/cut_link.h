// Transfers that stop short, as an unlucky network or a failing server cuts them: an origin
// that sends part of a body the end of its connection delimits, and a forwarder between
// the engine and its next hop that cuts the engine's connection once part of the answer
// has come back. Both run on loopback, on threads of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvan::test {

// A loopback listener that serves every connection on a thread of its own. It knows the
// descriptors its threads use, so that stopping wakes every one of them.
class LoopbackService {
 public:
  explicit LoopbackService(std::function<void(int)> serve);
  ~LoopbackService();
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  unsigned short port() const { return port_; }
  // A descriptor a serving thread opened itself, to be woken on stop too.
  void track(int fd);
  // Forgets `fd`, then closes it (a number the system may hand out again at once).
  void close(int fd);

 private:
  std::function<void(int)> serve_;
  int listenFd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Every request gets "200 OK" with `Connection: close` and no length, then 64 KiB of its
// body (the client cannot tell from the reply how much is still to come), then either a
// reset (SO_LINGER 0) or nothing more until the peer goes.
class HalfReplyOrigin {
 public:
  static constexpr std::size_t kPart = 64 * 1024;
  enum class Then { Reset, Hold };

  explicit HalfReplyOrigin(Then then);
  HalfReplyOrigin(const HalfReplyOrigin&) = delete;
  HalfReplyOrigin& operator=(const HalfReplyOrigin&) = delete;

  unsigned short port() const { return service_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
  int requestCount() const { return requests_.load(); }

 private:
  void serve(int fd);

  Then then_;
  std::atomic<int> requests_{0};
  LoopbackService service_;  // last: its threads use the members above
};

// Accepts on a loopback port of its own and carries each connection to 127.0.0.1:`farPort`
// and back until `after` bytes have come back from the far side (by default more than two
// whole shadowsocks chunks or TLS records); then cuts the connection to the engine:
//   Reset                 with a TCP reset (SO_LINGER 0), as a reset path or a dead peer does;
//   EndInsideTlsRecord    with a clean TCP end half-way through the next TLS record;
//   EndBetweenTlsRecords  with a clean TCP end after a whole record (and no close_notify).
// The far side's connection is closed too.
class LinkCutter {
 public:
  enum class Cut { Reset, EndInsideTlsRecord, EndBetweenTlsRecords };

  LinkCutter(unsigned short farPort, Cut cut, std::size_t after = 40 * 1024);
  LinkCutter(const LinkCutter&) = delete;
  LinkCutter& operator=(const LinkCutter&) = delete;

  unsigned short port() const { return service_.port(); }
  // Connections cut so far.
  int cuts() const { return cuts_.load(); }

 private:
  void carry(int engineFd);

  unsigned short farPort_;
  Cut cut_;
  std::size_t after_;
  std::atomic<int> cuts_{0};
  LoopbackService service_;  // last: its threads use the members above
};

}  // namespace orvan::test
