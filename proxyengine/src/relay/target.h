// Where a client wants to go: a host name or an address literal, and a port.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace orvan::engine {

struct Target {
  std::string host;  // domain or address literal, without IPv6 brackets
  std::uint16_t port = 0;

  // The host as an address, when it is a literal.
  std::optional<boost::asio::ip::address> address() const;
  // "host:port", with brackets around IPv6 literals.
  std::string authority() const;
};

}  // namespace orvan::engine
