#include "origin_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvan::test {

OriginServer::OriginServer(std::string name, const std::string& address)
    : name_(std::move(name)), address_(address) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 128) != 0)
    throw std::runtime_error("origin server cannot listen");
  socklen_t length = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

OriginServer::~OriginServer() {
  stopping_ = true;
  release();
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  acceptor_.join();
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

void OriginServer::acceptLoop() {
  for (;;) {
    int fd = ::accept(listenFd_, nullptr, nullptr);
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
