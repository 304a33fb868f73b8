// The engine under a low open-file limit, in a process of its own started with that
// limit: more clients than the limit allows each get a tunnel or are turned away at once
// (none waits in vain or gets a failed dial), even while every tunnel holds all the
// descriptors it can; the controller answers throughout, and the engine serves again once
// they are gone. A host may keep the limit it has.
#include "engine_library.h"
#include "http_client.h"
#include "origin_server.h"
#include "peer_process.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef ORVAN_ENGINE_HOST
#error "ORVAN_ENGINE_HOST must name the engine host program"
#endif

namespace orvan::test {
namespace {

using Clock = std::chrono::steady_clock;

int connectTo(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Outcomes {
  int established = 0;
  int turnedAway = 0;        // closed without a word
  int failed = 0;            // an error answer: a dial that found no descriptor
  int waiting = 0;           // no answer within the patience
  std::vector<int> tunnels;  // the clients that got theirs
};

const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// Each client sends CONNECT to `target`; the first answer of each is classified.
Outcomes tunnelAll(const std::vector<int>& clients, unsigned short target) {
  const std::string request = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\n";
  for (int fd : clients) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Outcomes outcomes;
  std::vector<bool> settled(clients.size(), false);
  std::size_t left = clients.size();
  const auto deadline = Clock::now() + std::chrono::seconds(8);
  while (left > 0 && Clock::now() < deadline) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (settled[i]) continue;
      fds.push_back({clients[i], POLLIN, 0});
      which.push_back(i);
    }
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      // No more than the answer to CONNECT: what follows is the target's.
      char reply[64];
      const ssize_t n = ::recv(fds[k].fd, reply, kEstablished.size(), 0);
      const std::string text(reply, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (text.starts_with("HTTP/1.1 200")) {
        ++outcomes.established;
        outcomes.tunnels.push_back(fds[k].fd);
      } else if (n <= 0)
        ++outcomes.turnedAway;
      else
        ++outcomes.failed;
      settled[which[k]] = true;
      --left;
    }
  }
  outcomes.waiting = static_cast<int>(left);
  return outcomes;
}

// The engine host in a process of its own, started under `limits` ("--nofile=soft:hard")
// with `environment` ("NAME=value " assignments, or nothing) added to its own.
class LimitedEngine {
 public:
  explicit LimitedEngine(const std::string& limits, const std::string& environment = {})
      : port_(freePort()),
        // The host runs until its standard input ends: a pipe from a bounded sleep holds
        // it open, and stopping the peer's process group ends both.
        process_("engine-host",
                 {"sh", "-c",
                  "sleep 120 | " + environment + "exec prlimit " + limits + " " +
                      ORVAN_ENGINE_HOST + " \"$0\"",
                  "{config}"},
                 "inbound:\n  mixed-port: " + std::to_string(port_) +
                     "\ntimeouts:\n  connect: 2000\n  handshake: 2000\n"
                     "rules:\n  - MATCH,DIRECT\n",
                 port_) {}

  bool ready() const { return process_.ready() && process_.countLines("ready ") == 1; }
  std::string log() const { return process_.log(); }
  unsigned short proxyPort() const { return port_; }
  std::string controller() const { return lineAfter("ready "); }
  // The soft open-file limit the engine runs under.
  std::string openFileLimit() const { return lineAfter("open-file limit "); }

 private:
  std::string lineAfter(const std::string& start) const {
    const std::string log = process_.log();
    const auto at = log.find(start);
    if (at == std::string::npos) return {};
    const auto from = at + start.size();
    return log.substr(from, log.find('\n', from) - from);
  }

  unsigned short port_;
  PeerProcess process_;
};

TEST(DescriptorLimitsTest, MoreClientsThanDescriptorsNeverStallTheEngine) {
  struct Case {
    const char* what;
    const char* limits;  // soft:hard
    bool allFit;         // the raised limit has room for every client
  } cases[] = {
      {"soft limit below a roomy hard one", "--nofile=128:4096", true},
      {"hard limit as low", "--nofile=128:128", false},
  };
  constexpr int kClients = 150;
  // Ends each connection when its client ends, so tunnels close with their clients.
  OriginServer target("target");
  for (const auto& c : cases) {
    const LimitedEngine engine(c.limits);
    ASSERT_TRUE(engine.ready()) << c.what << ": " << engine.log();
    const unsigned short proxyPort = engine.proxyPort();
    const std::string controller = engine.controller();

    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
      const int fd = connectTo(proxyPort);
      if (fd >= 0) clients.push_back(fd);
    }
    const Outcomes outcomes = tunnelAll(clients, target.port());
    EXPECT_EQ(outcomes.waiting, 0) << c.what;
    EXPECT_EQ(outcomes.failed, 0) << c.what;
    EXPECT_GT(outcomes.established, 0) << c.what;
    if (c.allFit) {
      EXPECT_EQ(outcomes.established, kClients) << c.what;
    }
    EXPECT_EQ(httpRequest(controller, "GET", "/").status, 200) << c.what;
    for (int fd : clients) ::close(fd);

    // Once they are gone, a new client gets its tunnel (the engine may need a moment to
    // notice every close).
    bool servedAgain = false;
    for (int attempt = 0; attempt < 50 && !servedAgain; ++attempt) {
      const int fd = connectTo(proxyPort);
      servedAgain = fd >= 0 && tunnelAll({fd}, target.port()).established == 1;
      if (fd >= 0) ::close(fd);
      if (!servedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(servedAgain) << c.what;
  }
}

// A host that still calls select() must not be handed descriptors above FD_SETSIZE: it asks
// the engine to keep the limit it found, and the engine sizes its sessions by that one.
TEST(DescriptorLimitsTest, AHostMayKeepItsOwnLimit) {
  struct Case {
    const char* what;
    const char* environment;
    const char* limitInForce;
  } cases[] = {
      {"the engine raises the soft limit", "", "4096"},
      {"the host keeps its own", "ORVAN_ENGINE_KEEP_NOFILE_LIMIT=1 ", "256"},
  };
  constexpr int kClients = 40;
  OriginServer target("target");
  for (const auto& c : cases) {
    const LimitedEngine engine("--nofile=256:4096", c.environment);
    ASSERT_TRUE(engine.ready()) << c.what << ": " << engine.log();
    EXPECT_EQ(engine.openFileLimit(), c.limitInForce) << c.what;

    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
      const int fd = connectTo(engine.proxyPort());
      if (fd >= 0) clients.push_back(fd);
    }
    const Outcomes outcomes = tunnelAll(clients, target.port());
    EXPECT_EQ(outcomes.waiting, 0) << c.what;
    EXPECT_EQ(outcomes.failed, 0) << c.what;
    if (std::string_view(c.limitInForce) == "256") {
      // 256 descriptors hold fewer sessions at their worst case than there are clients.
      EXPECT_GT(outcomes.established, 0) << c.what;
      EXPECT_GT(outcomes.turnedAway, 0) << c.what;
    } else {
      EXPECT_EQ(outcomes.established, kClients) << c.what;
    }
    for (int fd : clients) ::close(fd);
  }
}

// Small socket buffers: a few megabytes then fill everything between the two ends, and
// the engine's pipes stay full instead of the kernel's buffers absorbing the bytes.
void shrinkBuffers(int fd) {
  const int size = 16 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// One end of a stuffed tunnel: it sends `total` bytes, and reads only once draining.
struct StuffedEnd {
  int fd = -1;
  std::size_t sent = 0;
  std::size_t received = 0;
};

constexpr std::size_t kStuffing = 8 * 1024 * 1024;

// Sends what the socket takes without blocking; true when anything went.
bool stuff(StuffedEnd& end) {
  static const std::string chunk(64 * 1024, 's');
  bool moved = false;
  while (end.sent < kStuffing) {
    const ssize_t n = ::send(end.fd, chunk.data(), std::min(chunk.size(), kStuffing - end.sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    end.sent += static_cast<std::size_t>(n);
    moved = true;
  }
  return moved;
}

// Reads what is there without blocking; false once the connection has failed or ended.
bool drain(StuffedEnd& end) {
  char sink[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(end.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) {
      end.received += static_cast<std::size_t>(n);
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// A target that sends kStuffing bytes into every connection it accepts and reads nothing
// until it is told to drain: each tunnel to it then holds bytes both ways that the other
// end does not take.
class StuffingTarget {
 public:
  StuffingTarget() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    shrinkBuffers(listener_);  // accepted connections inherit them
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 128);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~StuffingTarget() {
    stop_ = true;
    thread_.join();
    for (const auto& end : ends_) ::close(end.fd);
    ::close(listener_);
  }
  unsigned short port() const { return port_; }
  void startDraining() { draining_ = true; }
  // What each connection received, once draining has had `patience` to bring it all.
  std::vector<std::size_t> receivedWithin(std::chrono::seconds patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        const bool all = std::all_of(ends_.begin(), ends_.end(), [](const StuffedEnd& end) {
          return end.received >= kStuffing;
        });
        if (all || Clock::now() >= deadline) {
          std::vector<std::size_t> received;
          for (const auto& end : ends_) received.push_back(end.received);
          return received;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  void run() {
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
          ends_.push_back({fd});
        for (auto& end : ends_) {
          stuff(end);
          if (draining_) drain(end);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> draining_{false};
  std::mutex mutex_;
  std::vector<StuffedEnd> ends_;
  std::thread thread_;
};

// Spliced tunnels whose two ends both stop reading hold their worst case: two sockets and
// a full pipe for each direction. Under a low limit, the engine admits only as many
// tunnels as it can hold that way: those carry every byte to the end, and a client beyond
// them is turned away at once instead of meeting a dial or an accept that fails for want
// of a descriptor.
TEST(DescriptorLimitsTest, BusySplicedTunnelsNeverRunTheEngineOutOfDescriptors) {
  StuffingTarget target;
  const LimitedEngine engine("--nofile=256:256");
  ASSERT_TRUE(engine.ready()) << engine.log();

  std::vector<int> clients;
  for (int i = 0; i < 40; ++i) {
    const int fd = connectTo(engine.proxyPort());
    if (fd < 0) continue;
    shrinkBuffers(fd);
    clients.push_back(fd);
  }
  const Outcomes first = tunnelAll(clients, target.port());
  EXPECT_EQ(first.waiting, 0);
  EXPECT_EQ(first.failed, 0);
  ASSERT_GT(first.established, 0);

  // Every tunnel is stuffed both ways until nothing more goes in either.
  std::vector<StuffedEnd> ends;
  for (int fd : first.tunnels) ends.push_back({fd});
  for (auto quiet = Clock::now() + std::chrono::milliseconds(500),
            giveUp = Clock::now() + std::chrono::seconds(10);
       Clock::now() < quiet && Clock::now() < giveUp;) {
    bool moved = false;
    for (auto& end : ends) moved = stuff(end) || moved;
    if (moved) quiet = Clock::now() + std::chrono::milliseconds(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // More clients now: each is served or turned away, never failed or left waiting.
  std::vector<int> late;
  for (int i = 0; i < 20; ++i) {
    const int fd = connectTo(engine.proxyPort());
    if (fd >= 0) late.push_back(fd);
  }
  const Outcomes second = tunnelAll(late, target.port());
  EXPECT_EQ(second.waiting, 0);
  EXPECT_EQ(second.failed, 0);
  for (int fd : late) ::close(fd);

  // Every stuffed tunnel carries all its bytes both ways once both ends read.
  target.startDraining();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  bool allThrough = false;
  while (!allThrough && Clock::now() < deadline) {
    allThrough = true;
    for (auto& end : ends) {
      stuff(end);
      drain(end);
      allThrough = allThrough && end.sent == kStuffing && end.received >= kStuffing;
    }
    if (!allThrough) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i].sent, kStuffing) << "tunnel " << i;
    EXPECT_EQ(ends[i].received, kStuffing) << "tunnel " << i;
  }
  for (std::size_t received : target.receivedWithin(std::chrono::seconds(10)))
    EXPECT_EQ(received, kStuffing);
  for (int fd : clients) ::close(fd);
}

}  // namespace
}  // namespace orvan::test
