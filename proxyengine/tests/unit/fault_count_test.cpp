// Exceptions out of coroutines that run on their own: counted, answered where an answer is
// due, and never taking the io_context or other coroutines down with them.
#include "runtime/fault_count.h"
#include "controller/fault_answer.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace orvan::engine {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> failing() {
  throw std::runtime_error("session fault");
  co_return;
}

asio::awaitable<void> finishing(bool& finished) {
  finished = true;
  co_return;
}

TEST(FaultCount, SpawnedCoroutinesThatThrowAreCountedAndOthersRunOn) {
  asio::io_context io;
  FaultCount faults;
  bool finished = false;
  asio::co_spawn(io, failing(), countFaults(faults));
  asio::co_spawn(io, finishing(finished), countFaults(faults));
  asio::co_spawn(io, failing(), countFaults(faults));
  EXPECT_NO_THROW(io.run());
  EXPECT_TRUE(finished);
  EXPECT_EQ(faults.total(), 2u);
}

asio::awaitable<ControllerResponse> handlerThatThrows() {
  nlohmann::json broken = "\xff";
  co_return jsonResponse(200, broken.dump(), 11, true);
}

asio::awaitable<ControllerResponse> handlerThatAnswers() {
  co_return jsonResponse(200, "{}", 11, true);
}

TEST(FaultAnswer, AControllerCallThatThrowsIsAnsweredAndCounted) {
  asio::io_context io;
  FaultCount faults;
  std::optional<ControllerResponse> failed;
  std::optional<ControllerResponse> answered;
  asio::co_spawn(io, answerOrFault(handlerThatThrows(), faults, 11),
                 [&](std::exception_ptr, ControllerResponse r) { failed = std::move(r); });
  asio::co_spawn(io, answerOrFault(handlerThatAnswers(), faults, 11),
                 [&](std::exception_ptr, ControllerResponse r) { answered = std::move(r); });
  io.run();
  ASSERT_TRUE(failed && answered);
  EXPECT_EQ(failed->result_int(), 500u);
  EXPECT_FALSE(failed->keep_alive());
  EXPECT_TRUE(nlohmann::json::parse(failed->body(), nullptr, false).contains("message"));
  EXPECT_EQ(answered->result_int(), 200u);
  EXPECT_EQ(faults.total(), 1u);
}

}  // namespace
}  // namespace orvan::engine
