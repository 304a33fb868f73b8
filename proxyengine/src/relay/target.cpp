#include "relay/target.h"

namespace orvan::engine {

std::optional<boost::asio::ip::address> Target::address() const {
  boost::system::error_code ec;
  auto parsed = boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return parsed;
}

std::string Target::authority() const {
  const bool v6 = host.find(':') != std::string::npos;
  std::string text;
  text.reserve(host.size() + 8);
  if (v6) text += '[';
  text += host;
  if (v6) text += ']';
  text += ':';
  text += std::to_string(port);
  return text;
}

}  // namespace orvan::engine
