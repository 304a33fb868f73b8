// SOCKS5 (RFC 1928, RFC 1929) message encoding and parsing, shared by the inbound (server
// side) and the SOCKS5 upstream (client side). Parsers take whatever bytes have arrived
// and say whether the message is complete, malformed or needs more.
#pragma once

#include "relay/target.h"

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvan::engine::socks5 {

inline constexpr std::uint8_t kVersion = 0x05;
inline constexpr std::uint8_t kMethodNoAuth = 0x00;
inline constexpr std::uint8_t kMethodUserPassword = 0x02;
inline constexpr std::uint8_t kMethodNone = 0xFF;
inline constexpr std::uint8_t kCommandConnect = 0x01;
inline constexpr std::uint8_t kCommandUdpAssociate = 0x03;
inline constexpr std::uint8_t kAddressIPv4 = 0x01;
inline constexpr std::uint8_t kAddressDomain = 0x03;
inline constexpr std::uint8_t kAddressIPv6 = 0x04;

enum class Reply : std::uint8_t {
  Succeeded = 0x00,
  GeneralFailure = 0x01,
  NotAllowed = 0x02,
  NetworkUnreachable = 0x03,
  HostUnreachable = 0x04,
  ConnectionRefused = 0x05,
  TtlExpired = 0x06,
  CommandNotSupported = 0x07,
  AddressTypeNotSupported = 0x08,
};

enum class ParseStatus { NeedMore, Malformed, Complete };

struct Greeting {
  ParseStatus status = ParseStatus::NeedMore;
  std::size_t consumed = 0;
  bool offersNoAuth = false;
};
Greeting parseGreeting(std::span<const std::uint8_t> bytes);

struct Request {
  ParseStatus status = ParseStatus::NeedMore;
  std::size_t consumed = 0;
  // Set when the message is well-formed but asks for something we do not serve.
  std::optional<Reply> refusal;
  // CONNECT or UDP ASSOCIATE; anything else is refused.
  std::uint8_t command = kCommandConnect;
  Target target;
};
Request parseRequest(std::span<const std::uint8_t> bytes);

// A reply whose bound address is 0.0.0.0:0: clients of a CONNECT relay do not use it.
std::string encodeReply(Reply reply);
// A reply naming `bound`, an address literal: where a UDP ASSOCIATE client sends its
// datagrams.
std::string encodeReply(Reply reply, const Target& bound);

// An address in SOCKS5 form (type, address, port) at the start of `bytes`, as datagram
// headers carry it. Malformed covers an unknown type and a name no host can have: a
// datagram has no reply to refuse it with, so it is simply not passed on.
struct Address {
  ParseStatus status = ParseStatus::NeedMore;
  std::size_t consumed = 0;
  Target target;
};
Address parseAddress(std::span<const std::uint8_t> bytes);

// The address and port of `target` in SOCKS5 form (a domain travels as a domain, so the
// far side resolves it). Empty when the domain is longer than 255 bytes.
std::string encodeAddress(const Target& target);

// The reply that describes why reaching a target failed.
Reply replyFor(const boost::system::error_code& ec);

// Parses a server's reply to CONNECT (client side).
struct ServerReply {
  ParseStatus status = ParseStatus::NeedMore;
  std::size_t consumed = 0;
  Reply reply = Reply::GeneralFailure;
};
ServerReply parseServerReply(std::span<const std::uint8_t> bytes);

}  // namespace orvan::engine::socks5
