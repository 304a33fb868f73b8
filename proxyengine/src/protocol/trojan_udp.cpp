#include "protocol/trojan_udp.h"

namespace orvan::engine::trojan {

bool appendUdpPacket(const Target& target, std::span<const std::uint8_t> payload,
                     std::string& out) {
  const std::string address = socks5::encodeAddress(target);
  if (address.empty() || payload.size() > kMaxUdpPayload) return false;
  out += address;
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  out += "\r\n";
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  return true;
}

UdpPacket parseUdpPacket(std::span<const std::uint8_t> bytes) {
  UdpPacket packet;
  const auto address = socks5::parseAddress(bytes);
  if (address.status != socks5::ParseStatus::Complete) {
    packet.status = address.status;
    return packet;
  }
  const std::size_t lengthAt = address.consumed;
  if (bytes.size() < lengthAt + 4) return packet;
  if (bytes[lengthAt + 2] != '\r' || bytes[lengthAt + 3] != '\n') {
    packet.status = socks5::ParseStatus::Malformed;
    return packet;
  }
  const std::size_t length = (std::size_t{bytes[lengthAt]} << 8) | bytes[lengthAt + 1];
  const std::size_t payloadAt = lengthAt + 4;
  if (bytes.size() < payloadAt + length) return packet;
  packet.status = socks5::ParseStatus::Complete;
  packet.consumed = payloadAt + length;
  packet.target = address.target;
  packet.payload = bytes.subspan(payloadAt, length);
  return packet;
}

}  // namespace orvan::engine::trojan
