// Address ranges of IP-CIDR and IP-CIDR6 rules, shared by the configuration parser (which
// checks and normalises them) and the rule table (which tests addresses against them).
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvan::engine {

struct Ipv4Network {
  std::uint32_t address = 0;  // host order, host bits cleared
  unsigned prefix = 0;        // 0..32

  bool contains(const boost::asio::ip::address_v4& a) const;
  std::string text() const;  // "10.0.0.0/8"
};

struct Ipv6Network {
  std::array<unsigned char, 16> address{};  // host bits cleared
  unsigned prefix = 0;                      // 0..128

  bool contains(const boost::asio::ip::address_v6& a) const;
  std::string text() const;  // "fd00::/8"
};

// "a.b.c.d/n" and "x:y::z/n". Host bits are accepted and cleared, so "10.1.2.3/8" reads as
// 10.0.0.0/8. On a fault the result is empty and `fault` says what is wrong, for a person.
std::optional<Ipv4Network> parseIpv4Network(std::string_view text, std::string& fault);
std::optional<Ipv6Network> parseIpv6Network(std::string_view text, std::string& fault);

// Clients and resolvers hand out IPv4 addresses in IPv6 clothing (::ffff:a.b.c.d); rules
// are written against the IPv4 form, so those are compared as IPv4.
boost::asio::ip::address unmapped(const boost::asio::ip::address& a);

}  // namespace orvan::engine
