/*
 * Loopback test peers that make transfers stop short. LoopbackService listens on a kernel-chosen
 * loopback port and accepts on one thread. It runs its serve callback on a new thread for each
 * connection and records the descriptors those threads use, so its destructor can shut them down
 * and join every thread. HalfReplyOrigin reads a request head, sends a length-less 200 and kPart
 * bytes, then resets or waits for the peer to end. LinkCutter relays each connection to the far
 * port and, once enough bytes have come back, closes both ends with a reset or with a clean end
 * placed by TLS record headers.
 */
#include "cut_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace orvan::test {

namespace {

// Bounds every poll wait, so a silent peer ends a serving thread after 15 s instead of holding it.
constexpr int kPatienceMs = 15000;

sockaddr_in loopback(unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Binding port 0 lets the kernel pick a free port, which getsockname reads back into `port`; a
// failed socket, bind or listen throws.
int listenOnLoopback(unsigned short& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t size = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  port = ntohs(addr.sin_port);
  return fd;
}

// send may take fewer bytes than asked, hence the loop; MSG_NOSIGNAL makes a write to a closed
// peer return an error instead of raising SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the close that follows send a reset.
void lingerForNothing(int fd) {
  const linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

// Ends the sending side cleanly and reads until the peer ends too (bounded), so that the
// close that follows finds nothing unread and sends no reset.
void endCleanly(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[16384];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kPatienceMs) <= 0) break;
    if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
  }
}

}  // namespace

// ---------------------------------------------------------------- serving

LoopbackService::LoopbackService(std::function<void(int)> serve) : serve_(std::move(serve)) {
  listenFd_ = listenOnLoopback(port_);
  acceptor_ = std::thread([this] {
    for (;;) {
      // Fails once the destructor shuts the listener down, which ends this thread.
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      // Checked under the lock, so a connection accepted after the destructor's sweep is closed
      // rather than served by a thread nothing would wake.
      if (stopping_) {
        ::close(fd);
        return;
      }
      fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve_(fd); });
    }
  });
}

// Order matters: tracked descriptors are shut down under the lock to wake blocked workers, then
// the listener so accept returns. The acceptor is joined before workers_ is read, because the
// acceptor appends to it.
LoopbackService::~LoopbackService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listenFd_);
  for (auto& worker : workers_) worker.join();
}

void LoopbackService::track(int fd) {
  std::lock_guard lock(mutex_);
  fds_.push_back(fd);
  // Registered after the stop sweep, so it is shut down here instead.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

// Removed from the list before the number is freed, so the destructor never shuts down a
// descriptor the system has already reused.
void LoopbackService::close(int fd) {
  {
    std::lock_guard lock(mutex_);
    std::erase(fds_, fd);
  }
  ::close(fd);
}

// ---------------------------------------------------------------- the origin

HalfReplyOrigin::HalfReplyOrigin(Then then)
    : then_(then), service_([this](int fd) { serve(fd); }) {}

void HalfReplyOrigin::serve(int fd) {
  std::string head;
  char chunk[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kPatienceMs) <= 0) break;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  if (head.find("\r\n\r\n") == std::string::npos) {
    service_.close(fd);
    return;
  }
  // Counted only when a full head arrived; a timeout or early end closes without a count.
  ++requests_;
  const std::string reply =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n\r\n" +
      std::string(kPart, 'x');
  sendAll(fd, reply.data(), reply.size());
  if (then_ == Then::Reset) {
    // Long enough for the part to leave this socket's queue, which a reset would drop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lingerForNothing(fd);
    service_.close(fd);
    return;
  }
  // Hold: reads and discards until the peer ends or 15 s pass.
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kPatienceMs) <= 0) break;
    if (::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
  }
  service_.close(fd);
}

// ---------------------------------------------------------------- the cut

LinkCutter::LinkCutter(unsigned short farPort, Cut cut, std::size_t after)
    : farPort_(farPort), cut_(cut), after_(after), service_([this](int fd) { carry(fd); }) {}

void LinkCutter::carry(int engineFd) {
  const int farFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (farFd < 0) {
    service_.close(engineFd);
    return;
  }
  service_.track(farFd);
  const sockaddr_in far = loopback(farPort_);
  if (::connect(farFd, reinterpret_cast<const sockaddr*>(&far), sizeof far) != 0) {
    service_.close(farFd);
    service_.close(engineFd);
    return;
  }
  // One thread per link, polling both ends: no descriptor is closed under another thread.
  std::string back;  // from the far side, not yet passed on
  std::size_t passed = 0;
  bool engineEnded = false;
  char chunk[16384];
  for (;;) {
    pollfd ends[2] = {{engineFd, static_cast<short>(engineEnded ? 0 : POLLIN), 0},
                      {farFd, POLLIN, 0}};
    if (::poll(ends, 2, kPatienceMs) <= 0) break;
    // Once the engine has ended, its events are no longer requested, and its end is passed on with
    // a write shutdown.
    if (ends[0].revents != 0 && !engineEnded) {
      const ssize_t n = ::recv(engineFd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        engineEnded = true;
        ::shutdown(farFd, SHUT_WR);
      } else if (!sendAll(farFd, chunk, static_cast<std::size_t>(n))) {
        break;
      }
    }
    if (ends[1].revents == 0) continue;
    const ssize_t n = ::recv(farFd, chunk, sizeof chunk, 0);
    if (n <= 0) break;  // the far side ended first: nothing to cut
    back.append(chunk, static_cast<std::size_t>(n));
    // Passed on as it comes, or whole records at a time when the cut must fall at a
    // chosen place in one.
    std::size_t ready = back.size();
    bool cutNow = false;
    if (cut_ == Cut::Reset) {
      // With after_ 40960 and 32768 already passed, a 16384-byte read gives 49152, which is at
      // least 40960, so all of it is passed on, then the cut follows.
      cutNow = passed + ready >= after_;
    } else {
      ready = 0;
      while (!cutNow && back.size() - ready >= 5) {
        const auto* header = reinterpret_cast<const unsigned char*>(back.data() + ready);
        // A TLS record header is 5 bytes with a big-endian payload length in bytes 3 and 4; bytes
        // 0x40 0x00 give 5 + 16384 = 16389.
        const std::size_t record = 5 + (static_cast<std::size_t>(header[3]) << 8 | header[4]);
        if (cut_ == Cut::EndInsideTlsRecord && passed + ready >= after_) {
          // For a 16389-byte record: 5 + 8192 = 8197 bytes are passed, and it waits until that
          // many are buffered.
          const std::size_t half = 5 + (record - 5) / 2;
          if (back.size() - ready < half) break;
          ready += half;
          cutNow = true;
          break;
        }
        // An incomplete record stays in `back` until more arrives.
        if (back.size() - ready < record) break;
        ready += record;
        cutNow = cut_ == Cut::EndBetweenTlsRecords && passed + ready >= after_;
      }
    }
    // With nothing ready, sendAll sends nothing and succeeds.
    if (!sendAll(engineFd, back.data(), ready)) break;
    passed += ready;
    back.erase(0, ready);
    if (!cutNow) continue;
    ++cuts_;
    service_.close(farFd);
    if (cut_ == Cut::Reset) {
      lingerForNothing(engineFd);
    } else {
      endCleanly(engineFd);
    }
    service_.close(engineFd);
    return;
  }
  // Reached on a poll timeout, the far side ending first or a failed send: both ends close and no
  // cut is counted.
  service_.close(farFd);
  service_.close(engineFd);
}

}  // namespace orvan::test
