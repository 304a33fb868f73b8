/*
 * Turns the program's arguments into Options, a help request or an error text, and keeps every
 * listen address on loopback. parseCommandLine walks the arguments in order and stops at the first
 * help flag or the first problem, so later arguments are never looked at. parseEndpoint checks
 * each --listen value and writes its complaint straight into the result's error.
 */
#include "command_line.h"

#include <charconv>
#include <string_view>

namespace orvan::demo {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// "127.0.0.1:8443" or "[::1]:8443"; only loopback addresses, so nothing off this machine
// can reach the test controls or the accounts.
std::optional<tcp::endpoint> parseEndpoint(std::string_view text, std::string& error) {
  // The last colon splits host from port, so "[::1]:8443" gives host "[::1]" and port "8443". A
  // bare "::1" splits into host ":" and port "1" and is then refused by make_address.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    error = "--listen needs ADDRESS:PORT, not \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  unsigned port = 0;
  // from_chars into an unsigned takes no sign and stops at the first non-digit, and it reports
  // too-large numbers as an error. The end check rejects trailing text such as "8443x". Port 0
  // passes, which lets the system pick a free port.
  const auto [end, parseError] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec || parseError != std::errc() || end != portText.data() + portText.size() ||
      portText.empty() || port > 65535) {
    error = "--listen needs ADDRESS:PORT, not \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  // is_loopback accepts any 127.x.x.x address or ::1.
  if (!address.is_loopback()) {
    error = "--listen takes loopback addresses only, not " + std::string(host);
    return std::nullopt;
  }
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

}  // namespace

CommandLine parseCommandLine(std::span<char* const> arguments) {
  CommandLine result;
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view name = arguments[i];
    // Help wins only when it comes before any bad argument, so "--bogus --help" reports the
    // unknown argument.
    if (name == "--help" || name == "-h") {
      result.help = true;
      return result;
    }
    if (name != "--data" && name != "--listen" && name != "--config") {
      result.error = "unknown argument \"" + std::string(name) + "\"";
      return result;
    }
    if (i + 1 >= arguments.size()) {
      result.error = std::string(name) + " needs a value";
      return result;
    }
    // Each known option takes the next argument as its value even if it looks like an option, so
    // "--data --listen" names a data folder called "--listen".
    const std::string_view value = arguments[++i];
    // A repeated --data or --config keeps the last value, while each --listen adds another
    // listener.
    if (name == "--data") {
      options.dataDir = value;
    } else if (name == "--config") {
      options.configFile = std::filesystem::path(value);
    } else {
      const auto endpoint = parseEndpoint(value, result.error);
      if (!endpoint) return result;
      options.listen.push_back(*endpoint);
    }
  }
  if (options.dataDir.empty()) {
    result.error = "--data DIR is required";
    return result;
  }
  // The default listener is used only when no --listen was given at all.
  if (options.listen.empty())
    options.listen.emplace_back(asio::ip::make_address_v4("127.0.0.1"), 8443);
  result.options = std::move(options);
  return result;
}

}  // namespace orvan::demo
