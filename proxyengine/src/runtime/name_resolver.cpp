#include "runtime/name_resolver.h"

#include "relay/deadline.h"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <thread>

namespace orvan::engine {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

namespace {

// What a lookup's thread and its waiter share. The thread may outlive the waiter, its
// executor and its io_context, so nothing of Asio's lives here: the waiter's timer stays
// in the waiter's frame and is reached only through `answered`, which the waiter clears
// (under the mutex) whenever it leaves, even when its frame is destroyed unresumed.
struct PendingLookup {
  std::mutex mutex;
  bool done = false;
  NameResolver::Addresses addresses;
  boost::system::error_code ec;
  asio::steady_timer* answered = nullptr;  // made due once the answer is in
};

constexpr auto kSlotPoll = std::chrono::milliseconds(20);

}  // namespace

NameResolver::NameResolver(Lookup lookup, std::size_t slots)
    : lookup_(std::move(lookup)), slots_(slots) {}

NameResolver::Addresses NameResolver::systemLookup(const std::string& host,
                                                   boost::system::error_code& ec) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  Addresses addresses;
  if (status != 0) {
    ec = status == EAI_AGAIN ? asio::error::host_not_found_try_again : asio::error::host_not_found;
    return addresses;
  }
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    asio::ip::tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    addresses.push_back(endpoint.address());
  }
  ::freeaddrinfo(found);
  ec = addresses.empty() ? asio::error::host_not_found : boost::system::error_code();
  return addresses;
}

bool NameResolver::takeSlot() {
  std::lock_guard lock(mutex_);
  if (busy_ >= slots_) return false;
  ++busy_;
  return true;
}

void NameResolver::freeSlot() {
  std::lock_guard lock(mutex_);
  --busy_;
}

asio::awaitable<NameResolver::Addresses> NameResolver::resolve(const std::string& host,
                                                               std::chrono::milliseconds timeout,
                                                               boost::system::error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + timeout;
  while (!takeSlot()) {
    if (Clock::now() >= deadline) {
      ec = asio::error::timed_out;
      co_return Addresses{};
    }
    co_await sleepFor(kSlotPoll);
  }
  // The slot is this waiter's, whatever becomes of the thread.
  struct SlotHeld {
    NameResolver& resolver;
    ~SlotHeld() { resolver.freeSlot(); }
  } slotHeld{*this};

  auto pending = std::make_shared<PendingLookup>();
  asio::steady_timer answered(executor, deadline);
  pending->answered = &answered;
  struct WaiterLeaves {
    PendingLookup& pending;
    ~WaiterLeaves() {
      std::lock_guard lock(pending.mutex);
      pending.answered = nullptr;
    }
  } waiterLeaves{*pending};

  std::thread([pending, lookup = lookup_, host] {
    boost::system::error_code lookupError;
    Addresses addresses = lookup(host, lookupError);
    std::lock_guard lock(pending->mutex);
    pending->addresses = std::move(addresses);
    pending->ec = lookupError;
    pending->done = true;
    // Posted while the waiter is known to be there, so its io_context is alive; by the
    // time the handler runs the waiter may have gone, hence the second look.
    if (pending->answered != nullptr) {
      asio::post(pending->answered->get_executor(), [pending] {
        std::lock_guard stillThere(pending->mutex);
        // An expiry in the past, not a cancel: it also wakes a wait not yet begun.
        if (pending->answered != nullptr) pending->answered->expires_at(Clock::time_point::min());
      });
    }
  }).detach();

  for (;;) {
    {
      std::lock_guard lock(pending->mutex);
      if (pending->done) {
        ec = pending->ec;
        co_return std::move(pending->addresses);
      }
    }
    if (Clock::now() >= deadline) break;
    co_await answered.async_wait(kNoThrow);
  }
  ec = asio::error::timed_out;
  co_return Addresses{};
}

void NameResolver::forgetServers() {
  std::lock_guard lock(mutex_);
  servers_.clear();
}

asio::awaitable<NameResolver::Addresses> NameResolver::resolveServer(
    const std::string& host, std::chrono::milliseconds timeout, boost::system::error_code& ec) {
  {
    std::lock_guard lock(mutex_);
    auto cached = servers_.find(host);
    if (cached != servers_.end() && Clock::now() < cached->second.until) {
      ec = {};
      co_return cached->second.addresses;
    }
  }
  Addresses addresses = co_await resolve(host, timeout, ec);
  if (!ec && !addresses.empty()) {
    std::lock_guard lock(mutex_);
    servers_[host] = Cached{addresses, Clock::now() + kServerCacheTime};
  }
  co_return addresses;
}

}  // namespace orvan::engine
