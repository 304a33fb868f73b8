#include "protocol/socks5.h"

#include "protocol/host_name.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

namespace orvan::engine::socks5 {

namespace asio = boost::asio;

Greeting parseGreeting(std::span<const std::uint8_t> bytes) {
  Greeting greeting;
  if (bytes.size() < 2) return greeting;
  if (bytes[0] != kVersion || bytes[1] == 0) {
    greeting.status = ParseStatus::Malformed;
    return greeting;
  }
  const std::size_t length = 2 + bytes[1];
  if (bytes.size() < length) return greeting;
  for (std::size_t i = 2; i < length; ++i) {
    if (bytes[i] == kMethodNoAuth) greeting.offersNoAuth = true;
  }
  greeting.status = ParseStatus::Complete;
  greeting.consumed = length;
  return greeting;
}

namespace {

// Length of the address part (type byte included) at `at`, 0 when it needs more bytes,
// nullopt for an unknown address type.
std::optional<std::size_t> addressLength(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (bytes.size() <= at) return 0;
  switch (bytes[at]) {
    case kAddressIPv4:
      return 1 + 4;
    case kAddressIPv6:
      return 1 + 16;
    case kAddressDomain:
      if (bytes.size() <= at + 1) return 0;
      return 1 + 1 + bytes[at + 1];
    default:
      return std::nullopt;
  }
}

}  // namespace

Request parseRequest(std::span<const std::uint8_t> bytes) {
  Request request;
  if (bytes.size() < 4) return request;
  if (bytes[0] != kVersion || bytes[2] != 0x00) {
    request.status = ParseStatus::Malformed;
    return request;
  }
  auto addressSize = addressLength(bytes, 3);
  if (!addressSize) {
    // The length of the rest is unknown, so the reply is all that can be sent.
    request.status = ParseStatus::Complete;
    request.consumed = bytes.size();
    request.refusal = Reply::AddressTypeNotSupported;
    return request;
  }
  if (*addressSize == 0) return request;
  const std::size_t length = 3 + *addressSize + 2;
  if (bytes.size() < length) return request;

  const std::uint8_t type = bytes[3];
  if (type == kAddressIPv4) {
    asio::ip::address_v4::bytes_type raw;
    std::copy_n(bytes.begin() + 4, 4, raw.begin());
    request.target.host = asio::ip::address_v4(raw).to_string();
  } else if (type == kAddressIPv6) {
    asio::ip::address_v6::bytes_type raw;
    std::copy_n(bytes.begin() + 4, 16, raw.begin());
    request.target.host = asio::ip::address_v6(raw).to_string();
  } else {
    const std::size_t nameLength = bytes[4];
    request.target.host.assign(reinterpret_cast<const char*>(bytes.data() + 5), nameLength);
    if (nameLength == 0 || request.target.host.find('\0') != std::string::npos) {
      request.status = ParseStatus::Malformed;
      return request;
    }
    // A well-formed request for a name no host can have: answered as a name that does
    // not resolve, and never passed on.
    if (!isAcceptableHost(request.target.host)) {
      request.target.host.clear();
      request.refusal = Reply::HostUnreachable;
    }
  }
  request.target.port = static_cast<std::uint16_t>((bytes[length - 2] << 8) | bytes[length - 1]);
  request.status = ParseStatus::Complete;
  request.consumed = length;
  request.command = bytes[1];
  if (bytes[1] != kCommandConnect && bytes[1] != kCommandUdpAssociate)
    request.refusal = Reply::CommandNotSupported;
  return request;
}

Address parseAddress(std::span<const std::uint8_t> bytes) {
  Address parsed;
  const auto malformed = [&parsed] {
    parsed.status = ParseStatus::Malformed;
    return parsed;
  };
  auto addressSize = addressLength(bytes, 0);
  if (!addressSize) return malformed();
  if (*addressSize == 0) return parsed;
  const std::size_t length = *addressSize + 2;
  if (bytes.size() < length) return parsed;
  const std::uint8_t type = bytes[0];
  if (type == kAddressIPv4) {
    asio::ip::address_v4::bytes_type raw;
    std::copy_n(bytes.begin() + 1, 4, raw.begin());
    parsed.target.host = asio::ip::address_v4(raw).to_string();
  } else if (type == kAddressIPv6) {
    asio::ip::address_v6::bytes_type raw;
    std::copy_n(bytes.begin() + 1, 16, raw.begin());
    parsed.target.host = asio::ip::address_v6(raw).to_string();
  } else {
    parsed.target.host.assign(reinterpret_cast<const char*>(bytes.data() + 2), bytes[1]);
    if (!isAcceptableHost(parsed.target.host)) return malformed();
  }
  parsed.target.port = static_cast<std::uint16_t>((bytes[length - 2] << 8) | bytes[length - 1]);
  parsed.status = ParseStatus::Complete;
  parsed.consumed = length;
  return parsed;
}

std::string encodeReply(Reply reply) {
  return std::string{static_cast<char>(kVersion),
                     static_cast<char>(reply),
                     0x00,
                     static_cast<char>(kAddressIPv4),
                     0,
                     0,
                     0,
                     0,
                     0,
                     0};
}

std::string encodeReply(Reply reply, const Target& bound) {
  std::string address = encodeAddress(bound);
  if (address.empty()) return encodeReply(reply);
  return std::string{static_cast<char>(kVersion), static_cast<char>(reply), 0x00} + address;
}

std::string encodeAddress(const Target& target) {
  std::string out;
  if (auto address = target.address()) {
    if (address->is_v4()) {
      out.push_back(static_cast<char>(kAddressIPv4));
      auto raw = address->to_v4().to_bytes();
      out.append(reinterpret_cast<const char*>(raw.data()), raw.size());
    } else {
      out.push_back(static_cast<char>(kAddressIPv6));
      auto raw = address->to_v6().to_bytes();
      out.append(reinterpret_cast<const char*>(raw.data()), raw.size());
    }
  } else {
    if (target.host.empty() || target.host.size() > 255) return {};
    out.push_back(static_cast<char>(kAddressDomain));
    out.push_back(static_cast<char>(target.host.size()));
    out += target.host;
  }
  out.push_back(static_cast<char>(target.port >> 8));
  out.push_back(static_cast<char>(target.port & 0xFF));
  return out;
}

Reply replyFor(const boost::system::error_code& ec) {
  if (ec == asio::error::connection_refused) return Reply::ConnectionRefused;
  if (ec == asio::error::timed_out) return Reply::TtlExpired;
  if (ec == asio::error::network_unreachable) return Reply::NetworkUnreachable;
  if (ec == asio::error::host_unreachable || ec == asio::error::host_not_found ||
      ec == asio::error::host_not_found_try_again || ec == asio::error::no_data)
    return Reply::HostUnreachable;
  if (ec == asio::error::access_denied) return Reply::NotAllowed;
  return Reply::GeneralFailure;
}

ServerReply parseServerReply(std::span<const std::uint8_t> bytes) {
  ServerReply reply;
  if (bytes.size() < 4) return reply;
  if (bytes[0] != kVersion || bytes[2] != 0x00) {
    reply.status = ParseStatus::Malformed;
    return reply;
  }
  auto addressSize = addressLength(bytes, 3);
  if (!addressSize) {
    reply.status = ParseStatus::Malformed;
    return reply;
  }
  if (*addressSize == 0) return reply;
  const std::size_t length = 3 + *addressSize + 2;
  if (bytes.size() < length) return reply;
  reply.status = ParseStatus::Complete;
  reply.consumed = length;
  reply.reply = static_cast<Reply>(bytes[1]);
  return reply;
}

}  // namespace orvan::engine::socks5
