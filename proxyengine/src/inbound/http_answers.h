// The answers the mixed port gives an HTTP client itself, rather than passing on.
#pragma once

#include "inbound/target_dial.h"

#include <string>

namespace orvan::engine {

extern const std::string kHttpBadRequest;
extern const std::string kHttpEstablished;
extern const std::string kHttpInternalError;

// Why a target was not opened, in words for the client: a loop, a rule's refusal, or the
// failure of the dial.
std::string httpRefusal(const DialedTarget& dialed);

}  // namespace orvan::engine
