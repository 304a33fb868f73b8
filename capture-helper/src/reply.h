#pragma once

#include <string>

// The helper's one reply to the client (capture_protocol), sent as a single message on
// the standard input's socket; `descriptor`, when not -1, rides on it (SCM_RIGHTS).
// False when the client is gone already.
bool sendReply(const std::string& text, int descriptor);
