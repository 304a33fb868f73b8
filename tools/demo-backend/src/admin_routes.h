// The test controls under /demo/: faults and the request log of one listener, token
// expiry and configuration for the whole backend. Only for callers that show the admin
// token in X-Demo-Admin.
#pragma once

#include "http_types.h"

#include <string_view>

namespace orvan::demo {

struct ServiceState;
class FaultTable;
class RequestLog;

bool isAdminPath(std::string_view path);

Response answerAdmin(ServiceState& state, FaultTable& faults, RequestLog& log,
                     const Request& request);

}  // namespace orvan::demo
