#include "protocol/socks5_udp.h"

#include "protocol/socks5.h"

namespace orvan::engine::socks5 {

UdpDatagram parseUdpDatagram(std::span<const std::uint8_t> bytes) {
  UdpDatagram datagram;
  constexpr std::size_t kFixed = 3;  // RSV, FRAG
  if (bytes.size() < kFixed || bytes[0] != 0 || bytes[1] != 0) return datagram;
  if (bytes[2] != 0) {
    datagram.status = UdpDatagram::Status::Fragment;
    return datagram;
  }
  const auto address = parseAddress(bytes.subspan(kFixed));
  if (address.status != ParseStatus::Complete) return datagram;
  datagram.status = UdpDatagram::Status::Ok;
  datagram.target = address.target;
  datagram.payload = bytes.subspan(kFixed + address.consumed);
  return datagram;
}

std::string encodeUdpHeader(const Target& source) {
  const std::string address = encodeAddress(source);
  if (address.empty()) return {};
  return std::string(3, '\0') + address;
}

}  // namespace orvan::engine::socks5
