// A host of the engine that leaves main while a tunnel through a trojan server is busy
// carrying a download, as a client application does when its user quits mid-transfer. The
// process must end cleanly: the engine, a static of the library, ends its tunnels after
// main has returned, and none of what they use may be gone by then.
//
//   exit-with-busy-tunnel CONFIG.yaml PROXY_PORT ORIGIN_HOST:PORT
//
// Prints "busy" once a megabyte has come through the tunnel, then returns from main.
#include "proxyengine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

int connectToProxy(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: exit-with-busy-tunnel CONFIG.yaml PROXY_PORT ORIGIN_HOST:PORT\n", stderr);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (SetConfig(argv[1]) != 1 || StartService() != 1) {
    std::fputs("the engine did not start\n", stderr);
    return 2;
  }
  const std::string origin = argv[3];
  const int fd = connectToProxy(static_cast<unsigned short>(std::atoi(argv[2])));
  if (fd < 0 || !sendAll(fd, "GET http://" + origin +
                                 "/bytes/67108864 HTTP/1.1\r\nHost: " + origin + "\r\n\r\n")) {
    std::fputs("the proxy did not take the request\n", stderr);
    return 2;
  }
  char buffer[65536];
  std::size_t received = 0;
  while (received < (1u << 20)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      std::fputs("the download ended early\n", stderr);
      return 2;
    }
    received += static_cast<std::size_t>(n);
  }
  // Goes on reading through the exit, so the tunnel stays busy while the engine ends.
  std::thread([fd] {
    char sink[65536];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }).detach();
  std::puts("busy");
  std::fflush(stdout);
  return 0;
}
