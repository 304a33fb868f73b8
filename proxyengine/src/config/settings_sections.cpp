#include "config/settings_sections.h"

#include "config/text_checks.h"
#include "config/yaml_fields.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace orvan::engine::config_reading {

InboundConfig parseInbound(const YAML::Node& node) {
  InboundConfig inbound;
  if (!node.IsDefined()) return inbound;
  Fields fields(node, "inbound");
  fields.allowOnly({"listen", "mixed-port"}, "in inbound");
  if (const auto listen = fields.get("listen"); listen.IsDefined()) {
    const auto text = scalarOf(listen, "listen");
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    if (ec) fail(listen, "listen must be an IP address, got " + shown(text));
    inbound.listen = address.to_string();
  }
  if (const auto port = fields.get("mixed-port"); port.IsDefined()) {
    inbound.mixedPort = portOf(port, "mixed-port");
  }
  return inbound;
}

TimeoutConfig parseTimeouts(const YAML::Node& node) {
  TimeoutConfig timeouts;
  if (!node.IsDefined()) return timeouts;
  Fields fields(node, "timeouts");
  fields.allowOnly({"connect", "handshake", "idle", "udp-idle", "udp-dns-idle"}, "in timeouts");
  constexpr std::uint64_t kMax = 2'147'483'647;  // about 24 days; keeps timers in range
  const auto read = [&](std::string_view key, std::chrono::milliseconds& into) {
    const auto value = fields.get(key);
    if (!value.IsDefined()) return;
    const std::string what = std::string(key) + " timeout";
    const auto text = scalarOf(value, what);
    const auto number = decimalOf(text);
    if (!number || *number < 1 || *number > kMax) {
      fail(value, what + " must be 1-" + std::to_string(kMax) + " milliseconds, got " +
                      (number ? shownBare(text) : shown(text)));
    }
    into = std::chrono::milliseconds(*number);
  };
  read("connect", timeouts.connect);
  read("handshake", timeouts.handshake);
  read("idle", timeouts.idle);
  read("udp-idle", timeouts.udpIdle);
  read("udp-dns-idle", timeouts.udpDnsIdle);
  return timeouts;
}

Mode modeOf(const YAML::Node& node) {
  const auto text = scalarOf(node, "mode");
  if (text == "rule") return Mode::Rule;
  if (text == "global") return Mode::Global;
  if (text == "direct") return Mode::Direct;
  fail(node, "mode must be rule, global or direct, got " + shown(text));
}

// The secret travels in an Authorization header: visible ASCII only, no spaces. Never
// quoted back in a message, which may end up where others read it.
std::string controllerSecretOf(const YAML::Node& node) {
  constexpr std::size_t kLongest = 1024;
  const auto text = scalarOf(node, "secret");
  const bool fits =
      !text.empty() && text.size() <= kLongest &&
      std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (!fits) {
    fail(node, "secret must be 1-" + std::to_string(kLongest) +
                   " visible ASCII characters without spaces");
  }
  return text;
}

}  // namespace orvan::engine::config_reading
