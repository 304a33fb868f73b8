#include "relay/splice_pump.h"

#if defined(__linux__)

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>
#include <vector>

namespace orvan::engine {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

namespace {

// Larger than the default 64 KiB so a busy direction costs fewer calls per byte; a pipe
// size the system refuses leaves the default.
constexpr int kPipeSize = 256 * 1024;

class Pipe {
 public:
  Pipe() = default;
  Pipe(Pipe&& other) noexcept
      : read_(std::exchange(other.read_, -1)),
        write_(std::exchange(other.write_, -1)),
        capacity_(other.capacity_) {}
  Pipe& operator=(Pipe&& other) noexcept {
    std::swap(read_, other.read_);
    std::swap(write_, other.write_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~Pipe() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
  }

  static Pipe open() {
    Pipe pipe;
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return pipe;
    pipe.read_ = ends[0];
    pipe.write_ = ends[1];
    ::fcntl(pipe.write_, F_SETPIPE_SZ, kPipeSize);
    const int size = ::fcntl(pipe.write_, F_GETPIPE_SZ);
    pipe.capacity_ = size > 0 ? static_cast<std::size_t>(size) : 64 * 1024;
    return pipe;
  }

  bool valid() const { return read_ >= 0; }
  int readEnd() const { return read_; }
  int writeEnd() const { return write_; }
  std::size_t capacity() const { return capacity_; }

 private:
  int read_ = -1;
  int write_ = -1;
  std::size_t capacity_ = 0;
};

// Pipes of the current thread. A coroutine may resume on another thread of the pool; a
// pipe taken on one thread and given back on another is fine, it is only two descriptors.
std::vector<Pipe>& warmPipes() {
  thread_local std::vector<Pipe> pipes;
  return pipes;
}

Pipe takePipe() {
  auto& warm = warmPipes();
  if (warm.empty()) return Pipe::open();
  Pipe pipe = std::move(warm.back());
  warm.pop_back();
  return pipe;
}

// Only an empty pipe may serve another tunnel.
void givePipeBack(Pipe pipe) {
  auto& warm = warmPipes();
  if (warm.size() < kWarmPipesPerThread) warm.push_back(std::move(pipe));
}

// A splice into a socket whose peer is gone raises SIGPIPE, which would end a process
// that has not set it aside. Splicing threads keep it blocked, and a write that failed
// with EPIPE takes back the signal it left pending.
void keepSigpipeAway() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

void takeBackSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec now{0, 0};
  while (sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
  }
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The kernel had no room for the move just then: no failure of either socket, and the
// bytes can still be copied.
bool noRoom(int error) { return error == ENOMEM || error == ENOBUFS; }

// Hands what a pipe holds to the sink by copying, once the kernel had no room to move it.
asio::awaitable<bool> copyOut(Pipe& pipe, std::size_t inPipe, tcp::socket& to,
                              const std::function<void(std::size_t)>& moved) {
  std::vector<char> held(inPipe);
  std::size_t have = 0;
  while (have < inPipe) {
    const ssize_t n = ::read(pipe.readEnd(), held.data() + have, inPipe - have);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      co_return false;
    }
    have += static_cast<std::size_t>(n);
  }
  auto [ec, written] = co_await asio::async_write(to, asio::buffer(held), kNoThrow);
  if (written > 0) moved(written);
  co_return !ec;
}

}  // namespace

asio::awaitable<std::optional<PumpEnd>> spliceOneWay(
    tcp::socket& from, tcp::socket& to, const std::function<void(std::size_t)>& moved) {
  keepSigpipeAway();
  boost::system::error_code ec;
  // Both sockets must never block the thread; the pipe's ends are opened that way.
  from.non_blocking(true, ec);
  to.non_blocking(true, ec);
  for (;;) {
    std::tie(ec) = co_await from.async_wait(tcp::socket::wait_read, kNoThrow);
    if (ec) co_return PumpEnd::SourceFailed;  // closed under the relay
    Pipe pipe = takePipe();
    if (!pipe.valid()) co_return std::nullopt;  // out of descriptors: the caller copies
    // Fill the pipe from the source and empty it into the sink until the source has
    // nothing more for now; only an empty pipe goes back.
    for (;;) {
      const ssize_t in = ::splice(from.native_handle(), nullptr, pipe.writeEnd(), nullptr,
                                  pipe.capacity(), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (in < 0 && wouldBlock(errno)) break;
      if (in < 0 && errno == EINTR) continue;
      if (in <= 0) {
        // The pipe is empty here: nothing taken from the source is lost either way.
        const int error = in < 0 ? errno : 0;
        givePipeBack(std::move(pipe));
        if (in == 0) co_return PumpEnd::SourceEnded;
        if (noRoom(error)) co_return std::nullopt;  // the caller copies from here on
        co_return PumpEnd::SourceFailed;
      }
      std::size_t inPipe = static_cast<std::size_t>(in);
      while (inPipe > 0) {
        const ssize_t out = ::splice(pipe.readEnd(), nullptr, to.native_handle(), nullptr, inPipe,
                                     SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (out > 0) {
          inPipe -= static_cast<std::size_t>(out);
          moved(static_cast<std::size_t>(out));
          continue;
        }
        if (out < 0 && wouldBlock(errno)) {
          // The sink is full: wait for it, and read nothing more from the source meanwhile.
          std::tie(ec) = co_await to.async_wait(tcp::socket::wait_write, kNoThrow);
          if (!ec) continue;
        } else if (out < 0 && errno == EINTR) {
          continue;
        } else if (out < 0 && noRoom(errno)) {
          // What the pipe holds goes on by copying, and so does the rest of the direction.
          const bool copied = co_await copyOut(pipe, inPipe, to, moved);
          if (!copied) co_return PumpEnd::SinkFailed;
          givePipeBack(std::move(pipe));
          co_return std::nullopt;
        } else if (out < 0 && errno == EPIPE) {
          takeBackSigpipe();
        }
        co_return PumpEnd::SinkFailed;  // the pipe still holds bytes: it is closed, not reused
      }
    }
    givePipeBack(std::move(pipe));
  }
}

}  // namespace orvan::engine

#endif
