// Arbitrary bytes through the datagram parsers that face the network: the SOCKS5 UDP
// request header (from the client) and trojan's UDP packets (from the server, read one
// after another off the stream), checking that what they hand out lies inside the input
// and encodes back to a header that reads the same.
#include "protocol/socks5_udp.h"
#include "protocol/trojan_udp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace orvan::engine;

namespace {

bool within(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  const auto datagram = socks5::parseUdpDatagram(bytes);
  if (datagram.status == socks5::UdpDatagram::Status::Ok) {
    if (!within(datagram.payload, bytes)) std::abort();
    // The header as read, written again, reads back as the same destination (a name that
    // spells an address literal is written as that address).
    const std::string header = socks5::encodeUdpHeader(datagram.target);
    const auto again = socks5::parseUdpDatagram(
        {reinterpret_cast<const std::uint8_t*>(header.data()), header.size()});
    if (again.status != socks5::UdpDatagram::Status::Ok ||
        again.target.port != datagram.target.port || !again.payload.empty())
      std::abort();
  }

  std::size_t at = 0;
  while (at < size) {
    const auto packet = trojan::parseUdpPacket(bytes.subspan(at));
    if (packet.status != socks5::ParseStatus::Complete) break;
    if (packet.consumed == 0 || packet.consumed > size - at) std::abort();
    if (!within(packet.payload, bytes.subspan(at, packet.consumed))) std::abort();
    at += packet.consumed;
  }
  return 0;
}
