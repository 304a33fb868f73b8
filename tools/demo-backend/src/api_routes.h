// The service's API as the client speaks it (POST /app/..., JSON envelopes) and the
// template downloads (GET /templates/...).
#pragma once

#include "http_types.h"

#include <string_view>

namespace orvan::demo {

struct ServiceState;

// Answers an API or template request; 404 and 405 for what is neither. `baseUrl` is the
// listener's own "https://127.0.0.1:<port>", which template addresses point at.
Response answerApi(ServiceState& state, const Request& request, std::string_view baseUrl);

}  // namespace orvan::demo
