// An operation raced against a deadline: what finishes in time keeps its result and its own
// error, what does not is cancelled and has ended when the race returns, and a deadline
// that has already come starts nothing.
#include "relay/deadline.h"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <string>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::milliseconds;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Coroutines here are plain functions, not lambdas: a lambda's captures die with the
// closure, before the coroutine it started has run.
asio::awaitable<void> markDone(asio::awaitable<void> work, bool& done) {
  co_await std::move(work);
  done = true;
}

void runToEnd(asio::io_context& io, asio::awaitable<void> work) {
  bool done = false;
  asio::co_spawn(io, markDone(std::move(work), done), asio::detached);
  io.run();
  ASSERT_TRUE(done);
}

struct Trace {
  bool started = false;
  bool ended = false;
};

// Answers 42 after `takes`; a cancelled wait ends it by an exception.
asio::awaitable<int> answerAfter(milliseconds takes, Trace& trace) {
  trace.started = true;
  struct Ends {
    Trace& trace;
    ~Ends() { trace.ended = true; }
  } ends{trace};
  asio::steady_timer timer(co_await asio::this_coro::executor, takes);
  co_await timer.async_wait(asio::use_awaitable);
  co_return 42;
}

struct RaceCase {
  const char* name;
  milliseconds takes;
  // From now; nullopt: no deadline at all.
  std::optional<milliseconds> deadlineIn;
  bool finishes;
  bool starts;
};

asio::awaitable<void> raceInto(std::optional<int>& result, milliseconds takes, Trace& trace,
                               DeadlineClock::time_point deadline) {
  result = co_await withDeadline(answerAfter(takes, trace), deadline);
}

class WithDeadline : public testing::TestWithParam<RaceCase> {};

TEST_P(WithDeadline, FinishesInTimeOrIsCancelledAndEnded) {
  const auto& race = GetParam();
  asio::io_context io;
  Trace trace;
  std::optional<int> result;
  const auto deadline =
      race.deadlineIn ? DeadlineClock::now() + *race.deadlineIn : DeadlineClock::time_point::max();
  runToEnd(io, raceInto(result, race.takes, trace, deadline));
  EXPECT_EQ(result.has_value(), race.finishes);
  if (result) {
    EXPECT_EQ(*result, 42);
  }
  EXPECT_EQ(trace.started, race.starts);
  // Whatever the outcome, nothing of the operation is left running.
  EXPECT_EQ(trace.ended, trace.started);
}

INSTANTIATE_TEST_SUITE_P(
    Deadline, WithDeadline,
    testing::Values(RaceCase{"before", milliseconds(0), milliseconds(10'000), true, true},
                    RaceCase{"after", milliseconds(86'400'000), milliseconds(20), false, true},
                    RaceCase{"at", milliseconds(0), milliseconds(0), false, false},
                    RaceCase{"alreadyPast", milliseconds(0), milliseconds(-1000), false, false},
                    RaceCase{"none", milliseconds(5), std::nullopt, true, true}),
    [](const testing::TestParamInfo<RaceCase>& param) { return std::string(param.param.name); });

// A real loopback connection whose far side the case drives.
struct LoopbackPair {
  explicit LoopbackPair(asio::io_context& io) : near(io), far(io) {
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    near.connect(acceptor.local_endpoint());
    far = acceptor.accept();
  }
  tcp::socket near;
  tcp::socket far;
};

enum class Far { Sends, Closes, StaysSilent };

struct ReadCase {
  const char* name;
  Far far;
  milliseconds deadlineIn;
  std::size_t expectRead;
  boost::system::error_code expectError;
};

asio::awaitable<void> readInto(tcp::socket& socket, std::string& into, std::size_t& n,
                               DeadlineClock::time_point deadline, boost::system::error_code& ec) {
  n = co_await transferWithin(asio::async_read(socket, asio::buffer(into), kNoThrow), deadline, ec);
}

class TransferWithin : public testing::TestWithParam<ReadCase> {};

TEST_P(TransferWithin, KeepsTheOperationsOwnErrorAndLosesNoBytes) {
  const auto& read = GetParam();
  asio::io_context io;
  LoopbackPair pair(io);
  const std::string hello = "hello";
  if (read.far == Far::Sends) asio::write(pair.far, asio::buffer(hello));
  if (read.far == Far::Closes) pair.far.close();

  std::string got(hello.size(), '\0');
  std::size_t n = 99;
  boost::system::error_code ec;
  const auto deadline = DeadlineClock::now() + read.deadlineIn;
  runToEnd(io, readInto(pair.near, got, n, deadline, ec));
  EXPECT_EQ(ec, read.expectError);
  EXPECT_EQ(n, read.expectRead);
  if (read.expectRead == hello.size()) {
    EXPECT_EQ(got, hello);
  }

  if (ec == asio::error::timed_out) {
    // The read that lost took nothing: what the far side sends is all still there.
    if (read.far == Far::StaysSilent) asio::write(pair.far, asio::buffer(hello));
    std::string later(hello.size(), '\0');
    asio::read(pair.near, asio::buffer(later));
    EXPECT_EQ(later, hello);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Deadline, TransferWithin,
    testing::Values(ReadCase{"bytesInTime", Far::Sends, milliseconds(10'000), 5, {}},
                    ReadCase{"endInTime", Far::Closes, milliseconds(10'000), 0, asio::error::eof},
                    ReadCase{"silence", Far::StaysSilent, milliseconds(20), 0,
                             asio::error::timed_out},
                    ReadCase{"bytesWaitingDeadlinePast", Far::Sends, milliseconds(-1), 0,
                             asio::error::timed_out}),
    [](const testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvan::engine
