#include "controller/fault_answer.h"

#include <optional>

namespace orvan::engine {

namespace asio = boost::asio;

asio::awaitable<ControllerResponse> answerOrFault(asio::awaitable<ControllerResponse> handling,
                                                  FaultCount& faults, unsigned version) {
  std::optional<ControllerResponse> answer;
  try {
    answer = co_await std::move(handling);
  } catch (...) {
    faults.add();
  }
  if (answer) co_return std::move(*answer);
  // Closing after it: whatever failed may have left the call half done.
  co_return messageResponse(500, "the engine failed to handle this call", version, false);
}

}  // namespace orvan::engine
