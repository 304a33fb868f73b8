// Host names to addresses, each lookup on a thread of its own, so one name that never
// resolves holds up no other (Asio's resolver runs every lookup of an io_context on one
// background thread, one after the other). At most `slots` lookups are waited on at once;
// a lookup whose waiter gave up frees its slot at once, though its thread runs on until
// the system's lookup returns, and its answer is dropped. Upstream servers' addresses are
// kept for a short while: every tunnel through a server looks up the same name.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvan::engine {

class NameResolver {
 public:
  using Addresses = std::vector<boost::asio::ip::address>;
  // The system's lookup, blocking; replaceable so tests can play a name server.
  using Lookup = std::function<Addresses(const std::string& host, boost::system::error_code& ec)>;

  static constexpr std::size_t kSlots = 8;
  static constexpr std::chrono::seconds kServerCacheTime{60};

  explicit NameResolver(Lookup lookup = systemLookup, std::size_t slots = kSlots);

  // The addresses of `host`, or none with `ec` set (timed_out when `timeout` passed first).
  boost::asio::awaitable<Addresses> resolve(const std::string& host,
                                            std::chrono::milliseconds timeout,
                                            boost::system::error_code& ec);
  // The same for an upstream server's name, answered from the cache while it is fresh.
  boost::asio::awaitable<Addresses> resolveServer(const std::string& host,
                                                  std::chrono::milliseconds timeout,
                                                  boost::system::error_code& ec);
  // Forgets every kept server address: after a change of network a name may lead
  // elsewhere (another network's name server, a split-horizon answer).
  void forgetServers();

  static Addresses systemLookup(const std::string& host, boost::system::error_code& ec);

 private:
  struct Cached {
    Addresses addresses;
    std::chrono::steady_clock::time_point until;
  };

  bool takeSlot();
  void freeSlot();

  Lookup lookup_;
  std::size_t slots_;
  std::mutex mutex_;  // guards everything below
  std::size_t busy_ = 0;
  std::map<std::string, Cached> servers_;
};

}  // namespace orvan::engine
