// The engine under a low open-file limit, in a process of its own started with that
// limit: more clients than the limit allows each get a tunnel or are turned away at once
// (none waits in vain or gets a failed dial), the controller answers throughout, and the
// engine serves again once they are gone.
#include "engine_library.h"
#include "http_client.h"
#include "origin_server.h"
#include "peer_process.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
  int turnedAway = 0;  // closed without a word
  int failed = 0;      // an error answer: a dial that found no descriptor
  int waiting = 0;     // no answer within the patience
};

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
      char reply[64];
      const ssize_t n = ::recv(fds[k].fd, reply, sizeof reply, 0);
      const std::string text(reply, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (text.starts_with("HTTP/1.1 200"))
        ++outcomes.established;
      else if (n <= 0)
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

TEST(DescriptorLimitsTest, MoreClientsThanDescriptorsNeverStallTheEngine) {
  struct Case {
    const char* what;
    const char* limits;  // soft:hard
    bool allFit;         // the raised limit has room for every client
  } cases[] = {
      {"soft limit below a roomy hard one", "--nofile=128:1024", true},
      {"hard limit as low", "--nofile=128:128", false},
  };
  constexpr int kClients = 150;
  // Ends each connection when its client ends, so tunnels close with their clients.
  OriginServer target("target");
  for (const auto& c : cases) {
    const unsigned short proxyPort = freePort();
    const std::string config = "inbound:\n  mixed-port: " + std::to_string(proxyPort) +
                               "\ntimeouts:\n  connect: 2000\n  handshake: 2000\n"
                               "rules:\n  - MATCH,DIRECT\n";
    // The host runs until its standard input ends: a pipe from a bounded sleep holds it
    // open, and stopping the peer's process group ends both.
    PeerProcess engine(
        "engine-host",
        {"sh", "-c",
         std::string("sleep 120 | exec prlimit ") + c.limits + " " + ORVAN_ENGINE_HOST + " \"$0\"",
         "{config}"},
        config, proxyPort);
    ASSERT_TRUE(engine.ready()) << c.what << ": " << engine.log();
    ASSERT_EQ(engine.countLines("ready "), 1) << engine.log();
    const std::string log = engine.log();
    const auto at = log.find("ready ") + 6;
    const std::string controller = log.substr(at, log.find('\n', at) - at);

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

}  // namespace
}  // namespace orvan::test
