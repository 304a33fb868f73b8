#include "origin_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvan::test {

namespace {

// A listening socket on address:port (port 0: any), or -1.
int listenOn(const std::string& address, unsigned short port) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  const bool v6 = address.find(':') != std::string::npos;
  if (v6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, address.c_str(), &addr->sin6_addr) != 1) return -1;
    size = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr->sin_addr) != 1) return -1;
    size = sizeof *addr;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

unsigned short boundPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

}  // namespace

OriginServer::OriginServer(std::string name, const std::string& address)
    : name_(std::move(name)), address_(address) {
  // A standard /etc/hosts maps "localhost" to ::1 as well, and a peer asked for
  // "localhost" may dial either: the loopback origin answers on both, at one port.
  const bool alsoV6 = address == "127.0.0.1";
  for (int attempt = 0; attempt < 20 && listenFd_ < 0; ++attempt) {
    listenFd_ = listenOn(address, 0);
    if (listenFd_ < 0) break;
    port_ = boundPort(listenFd_);
    if (!alsoV6) break;
    listenFdV6_ = listenOn("::1", port_);
    if (listenFdV6_ >= 0 || errno != EADDRINUSE) break;
    ::close(listenFd_);  // that port is taken on ::1; another one
    listenFd_ = -1;
  }
  if (listenFd_ < 0) throw std::runtime_error("origin server cannot listen");
  acceptor_ = std::thread([this] { acceptLoop(listenFd_); });
  if (listenFdV6_ >= 0) acceptorV6_ = std::thread([this] { acceptLoop(listenFdV6_); });
}

OriginServer::~OriginServer() {
  stopping_ = true;
  release();
  for (int fd : {listenFd_, listenFdV6_}) {
    if (fd < 0) continue;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  acceptor_.join();
  if (acceptorV6_.joinable()) acceptorV6_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
}

std::string OriginServer::hostPort() const { return address_ + ":" + std::to_string(port_); }

void OriginServer::release() {
  std::lock_guard lock(mutex_);
  isReleased_ = true;
  released_.notify_all();
}

void OriginServer::rearm() {
  std::lock_guard lock(mutex_);
  isReleased_ = false;
}

void OriginServer::acceptLoop(int listenFd) {
  for (;;) {
    int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) return;
    if (stopping_) {
      ::close(fd);
      return;
    }
    std::lock_guard lock(mutex_);
    clientFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void OriginServer::serve(int fd) {
  std::string pending;
  char chunk[16384];
  for (;;) {
    auto headEnd = pending.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    std::string head = pending.substr(0, headEnd + 4);
    // Bodies only come with Content-Length in these tests.
    std::size_t bodyLength = 0;
    if (auto at = head.find("Content-Length: "); at != std::string::npos)
      bodyLength = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    while (pending.size() < headEnd + 4 + bodyLength) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(n));
    }
    std::string body = pending.substr(headEnd + 4, bodyLength);
    pending.erase(0, headEnd + 4 + bodyLength);
    ++requests_;

    const auto firstSpace = head.find(' ');
    const std::string path =
        head.substr(firstSpace + 1, head.find(' ', firstSpace + 1) - firstSpace - 1);
    std::string reply;
    if (path.rfind("/bytes/", 0) == 0) {
      reply.assign(std::strtoul(path.c_str() + 7, nullptr, 10), 'x');
    } else if (path == "/headers") {
      reply = head;
    } else if (path == "/echo") {
      reply = body;
    } else if (path == "/hold") {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return isReleased_; });
      reply = "held";
    } else {
      reply = "hello from " + name_;
    }
    const bool close = head.find("Connection: close") != std::string::npos;
    std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) +
                           (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + reply;
    std::size_t sent = 0;
    while (sent < response.size()) {
      ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (close) break;
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  std::erase(clientFds_, fd);
}

}  // namespace orvan::test
