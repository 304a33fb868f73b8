// The one check every destination host passes, whichever inbound it came from. A host
// travels on into places where its bytes mean something: an HTTP upstream's CONNECT line,
// a Host field, the controller's JSON. Letters, digits, '-', '_' and '.' (names in their
// ASCII form), or an IP address literal, are all a real destination can be; anything else
// (CR/LF, spaces, bytes that are not text) is refused where it arrives.
#pragma once

#include <string_view>

namespace orvan::engine {

// `host` without IPv6 brackets.
bool isAcceptableHost(std::string_view host);

}  // namespace orvan::engine
