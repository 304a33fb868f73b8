// A small HTTP origin server on a loopback address (127.0.0.1 also brings ::1 at the same
// port, as "localhost" may mean either), run on threads of its own, that records what
// reaches it.
//   /bytes/<n>  n bytes of 'x'
//   /headers    the request head as it arrived
//   /hold       answers only once released (or after 10 s)
//   anything    "hello from <name>"
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvan::test {

class OriginServer {
 public:
  explicit OriginServer(std::string name, const std::string& address = "127.0.0.1");
  ~OriginServer();

  std::string hostPort() const;
  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const { return "http://" + hostPort() + path; }
  int requestCount() const { return requests_.load(); }
  // /hold requests answer once released; rearm() makes the next ones wait again.
  void release();
  void rearm();

 private:
  void acceptLoop(int listenFd);
  void serve(int fd);

  std::string name_;
  std::string address_;
  unsigned short port_ = 0;
  int listenFd_ = -1;
  int listenFdV6_ = -1;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable released_;
  bool isReleased_ = false;
  std::thread acceptor_;
  std::thread acceptorV6_;
  std::vector<std::thread> workers_;
  std::vector<int> clientFds_;
};

}  // namespace orvan::test
