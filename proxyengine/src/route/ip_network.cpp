#include "route/ip_network.h"

#include <charconv>

namespace orvan::engine {

namespace ip = boost::asio::ip;

namespace {

std::uint32_t maskOf(unsigned prefix) {
  return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

// Splits "address/prefix" and reads the prefix, which must be plain decimal digits.
bool splitNetwork(std::string_view text, unsigned maxPrefix, std::string_view example,
                  std::string_view& address, unsigned& prefix, std::string& fault) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    fault = "missing prefix length (write it as " + std::string(example) + ")";
    return false;
  }
  address = text.substr(0, slash);
  const auto digits = text.substr(slash + 1);
  unsigned value = 0;
  const auto* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || digits.size() > 3 || ec != std::errc{} || ptr != end || value > maxPrefix) {
    fault = "prefix length must be 0-" + std::to_string(maxPrefix) + ", got '" +
            std::string(digits) + "'";
    return false;
  }
  prefix = value;
  return true;
}

}  // namespace

bool Ipv4Network::contains(const ip::address_v4& a) const {
  return (a.to_uint() & maskOf(prefix)) == address;
}

std::string Ipv4Network::text() const {
  return ip::address_v4(address).to_string() + "/" + std::to_string(prefix);
}

bool Ipv6Network::contains(const ip::address_v6& a) const {
  const auto bytes = a.to_bytes();
  unsigned left = prefix;
  for (std::size_t i = 0; i < bytes.size() && left > 0; ++i) {
    const unsigned bits = left >= 8 ? 8 : left;
    const auto mask = static_cast<unsigned char>(0xFFu << (8 - bits));
    if ((bytes[i] & mask) != address[i]) return false;
    left -= bits;
  }
  return true;
}

std::string Ipv6Network::text() const {
  return ip::address_v6(address).to_string() + "/" + std::to_string(prefix);
}

std::optional<Ipv4Network> parseIpv4Network(std::string_view text, std::string& fault) {
  std::string_view addressText;
  unsigned prefix = 0;
  if (!splitNetwork(text, 32, "10.0.0.0/8", addressText, prefix, fault)) return std::nullopt;
  boost::system::error_code ec;
  const auto address = ip::make_address_v4(std::string(addressText), ec);
  if (ec) {
    fault = "'" + std::string(addressText) + "' is not an IPv4 address";
    return std::nullopt;
  }
  return Ipv4Network{address.to_uint() & maskOf(prefix), prefix};
}

std::optional<Ipv6Network> parseIpv6Network(std::string_view text, std::string& fault) {
  std::string_view addressText;
  unsigned prefix = 0;
  if (!splitNetwork(text, 128, "fd00::/8", addressText, prefix, fault)) return std::nullopt;
  boost::system::error_code ec;
  // A zone ("fe80::1%eth0") names an interface, not a range.
  const auto address = addressText.find('%') == std::string_view::npos
                           ? ip::make_address_v6(std::string(addressText), ec)
                           : ip::address_v6{};
  if (ec || addressText.find('%') != std::string_view::npos) {
    fault = "'" + std::string(addressText) + "' is not an IPv6 address";
    return std::nullopt;
  }
  Ipv6Network network{address.to_bytes(), prefix};
  unsigned left = prefix;
  for (auto& byte : network.address) {
    const unsigned bits = left >= 8 ? 8 : left;
    byte = static_cast<unsigned char>(byte & (bits == 0 ? 0u : 0xFFu << (8 - bits)));
    left -= bits;
  }
  return network;
}

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  }
  return a;
}

}  // namespace orvan::engine
