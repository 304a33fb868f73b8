// One listener's view of the backend: the shared accounts and configuration, plus faults
// and a request log of its own, so a test can break one host and watch the client move to
// the next.
#pragma once

#include "faults.h"
#include "request_log.h"
#include "tls_listener.h"

#include <string>

namespace orvan::demo {

struct ServiceState;

class Instance final : public RequestHandler {
 public:
  // `baseUrl`: how clients reach this listener, "https://127.0.0.1:<port>".
  Instance(ServiceState& state, std::string baseUrl);

  boost::asio::awaitable<std::optional<Response>> handle(const Request& request) override;

 private:
  ServiceState& state_;
  std::string baseUrl_;
  FaultTable faults_;
  RequestLog log_;
};

}  // namespace orvan::demo
