// Lookups against a name server played by the test: one name never answers, and every
// other lookup still completes at once; the stuck one gives up at its deadline and frees
// its slot; upstream servers' answers are kept for a while, until forgotten.
#include "runtime/name_resolver.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Answers 192.0.2.<n> for "n<n>.test" at once; "stuck.test" only when released.
struct PlayedNameServer {
  std::mutex mutex;
  std::condition_variable released;
  bool isReleased = false;
  std::atomic<int> asked{0};
  std::atomic<int> answered{0};

  NameResolver::Lookup lookup() {
    return [this](const std::string& host, boost::system::error_code& ec) {
      ++asked;
      if (host == "stuck.test") {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return isReleased; });
        ec = asio::error::host_not_found;
        ++answered;
        return NameResolver::Addresses{};
      }
      ++answered;
      return NameResolver::Addresses{asio::ip::make_address("192.0.2." + host.substr(1, 1))};
    };
  }
  // Lets the stuck lookups return, and waits (bounded) until every thread has its answer,
  // so none outlives the test.
  void release() {
    {
      std::lock_guard lock(mutex);
      isReleased = true;
      released.notify_all();
    }
    for (int i = 0; i < 250 && answered < asked; ++i) std::this_thread::sleep_for(20ms);
  }
};

struct Outcome {
  NameResolver::Addresses addresses;
  boost::system::error_code ec;
};

asio::awaitable<void> resolveInto(NameResolver& resolver, std::string host,
                                  std::chrono::milliseconds timeout, Outcome& outcome,
                                  std::vector<std::string>* finished = nullptr,
                                  bool server = false) {
  if (server) {
    outcome.addresses = co_await resolver.resolveServer(host, timeout, outcome.ec);
  } else {
    outcome.addresses = co_await resolver.resolve(host, timeout, outcome.ec);
  }
  if (finished) finished->push_back(host);
}

TEST(NameResolver, ANameThatNeverAnswersHoldsUpNoOther) {
  // Lives past the test: the stuck lookup's thread returns only once released.
  auto server = std::make_shared<PlayedNameServer>();
  struct Case {
    const char* what;
    std::size_t slots;
  } cases[] = {
      {"slots to spare", NameResolver::kSlots},
      {"the stuck lookup holds the only slot until it gives up", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    NameResolver resolver(server->lookup(), c.slots);
    Outcome stuck;
    Outcome first;
    Outcome second;
    std::vector<std::string> finished;
    asio::co_spawn(io, resolveInto(resolver, "stuck.test", 300ms, stuck, &finished),
                   asio::detached);
    asio::co_spawn(io, resolveInto(resolver, "n1.test", 5s, first, &finished), asio::detached);
    asio::co_spawn(io, resolveInto(resolver, "n2.test", 5s, second, &finished), asio::detached);
    io.run();
    EXPECT_EQ(stuck.ec, asio::error::timed_out);
    ASSERT_FALSE(first.ec) << first.ec.message();
    ASSERT_FALSE(second.ec) << second.ec.message();
    EXPECT_EQ(first.addresses.at(0).to_string(), "192.0.2.1");
    EXPECT_EQ(second.addresses.at(0).to_string(), "192.0.2.2");
    const bool othersFirst = finished.back() == "stuck.test";
    EXPECT_EQ(othersFirst, c.slots > 1);
  }
  server->release();
}

TEST(NameResolver, ServersAreLookedUpOnceWhileFreshAndAgainOnceForgotten) {
  auto server = std::make_shared<PlayedNameServer>();
  asio::io_context io;
  NameResolver resolver(server->lookup());
  const auto resolveServer = [&] {
    Outcome outcome;
    asio::co_spawn(io, resolveInto(resolver, "n7.test", 5s, outcome, nullptr, true),
                   asio::detached);
    io.restart();
    io.run();
    EXPECT_FALSE(outcome.ec);
  };
  for (int i = 0; i < 3; ++i) resolveServer();
  EXPECT_EQ(server->asked, 1);
  Outcome destination;
  asio::co_spawn(io, resolveInto(resolver, "n7.test", 5s, destination), asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(server->asked, 2);  // destinations are never answered from the cache

  // After a change of network the name is asked again, then kept again.
  resolver.forgetServers();
  resolveServer();
  resolveServer();
  EXPECT_EQ(server->asked, 3);
}

}  // namespace
}  // namespace orvan::engine
