#include "protocol/host_name.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <string>

namespace orvan::engine {

bool isAcceptableHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  const bool nameCharacters = std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
  if (nameCharacters) return true;
  // IPv6 literals (with a zone, "fe80::1%eth0") are the only hosts with other characters.
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace orvan::engine
