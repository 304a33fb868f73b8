#include "inbound/socks5_udp_session.h"

#include "protocol/socks5.h"
#include "protocol/socks5_udp.h"
#include "runtime/engine_log.h"
#include "udp/direct_udp_channel.h"
#include "udp/udp_association.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <optional>
#include <vector>

namespace orvan::engine {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::ip::address unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

// Who may send into the relay: the client's own address, narrowed to the address and
// port its request named when it named them. Anyone else who learns the port gets nothing
// through it.
struct AllowedSource {
  asio::ip::address client;
  std::optional<asio::ip::address> named;  // none: the request named no address
  std::uint16_t port = 0;                  // 0: any

  bool admits(const udp::endpoint& sender) const {
    const auto address = unmapped(sender.address());
    return address == client && (!named || address == *named) &&
           (port == 0 || sender.port() == port);
  }
};

// The relay socket and where replies go: the client's endpoint as its last datagram came
// from it. Shared with the association's reply callback.
struct RelayPort {
  explicit RelayPort(udp::socket bound) : socket(std::move(bound)) {}
  udp::socket socket;
  std::optional<udp::endpoint> client;
};

void sendReply(RelayPort& port, const Target& source, std::span<const std::uint8_t> payload) {
  if (!port.client) return;
  const std::string header = socks5::encodeUdpHeader(source);
  if (header.empty()) return;
  const std::array buffers{asio::const_buffer(header.data(), header.size()),
                           asio::const_buffer(payload.data(), payload.size())};
  boost::system::error_code dropped;  // a full socket buffer drops it, as the network would
  port.socket.send_to(buffers, *port.client, 0, dropped);
}

asio::awaitable<void> relayFromClient(RelayPort& port, AllowedSource allowed,
                                      UdpAssociation& association) {
  std::vector<std::uint8_t> buffer(kMaxDatagram);
  for (;;) {
    udp::endpoint sender;
    auto [ec, size] = co_await port.socket.async_receive_from(
        asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec || !allowed.admits(sender)) continue;
    const auto datagram = socks5::parseUdpDatagram(std::span(buffer.data(), size));
    // Fragments are not reassembled (RFC 1928 lets a relay drop them), and a header that
    // does not parse has no destination to go to.
    if (datagram.status != socks5::UdpDatagram::Status::Ok) continue;
    port.client = sender;
    co_await association.send(datagram.target, datagram.payload);
  }
}

// The association lives as long as its TCP connection: its end, or an error on it, ends
// the association. Whatever the client sends on it meanwhile means nothing and is dropped.
asio::awaitable<void> untilControlEnds(TcpStream& client) {
  std::array<char, 512> sink{};
  for (;;) {
    auto [ec, size] = co_await client.socket().async_read_some(
        asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

asio::awaitable<void> serveUdpAssociate(ControlPtr control, const SessionContext& context,
                                        const Target& requested) {
  auto slot = context.state.udpAssociations().take();
  if (!slot) {
    logLine("UDP ASSOCIATE refused: " + std::to_string(ServiceState::kMaxUdpAssociations) +
            " associations are open already");
    const std::string refusal = socks5::encodeReply(socks5::Reply::GeneralFailure);
    co_await reply(*control, refusal);
    co_return;
  }
  auto& tcp = control->client->socket();
  boost::system::error_code ec;
  asio::ip::tcp::endpoint local;
  asio::ip::tcp::endpoint remote;
  local = tcp.local_endpoint(ec);
  if (!ec) remote = tcp.remote_endpoint(ec);
  udp::socket socket(tcp.get_executor());
  // The same address the client reached the mixed port on: a proxy on loopback offers its
  // relay on loopback alone.
  const udp::endpoint bindTo(local.address(), 0);
  if (!ec) socket.open(bindTo.protocol(), ec);
  if (!ec) socket.bind(bindTo, ec);
  if (!ec) socket.non_blocking(true, ec);
  if (ec) {
    const std::string failure = socks5::encodeReply(socks5::Reply::GeneralFailure);
    co_await reply(*control, failure);
    co_return;
  }
  auto port = std::make_shared<RelayPort>(std::move(socket));
  const udp::endpoint relay = port->socket.local_endpoint();
  // Named, not temporaries of the co_await: g++ 12 destroys such temporaries wrongly
  // across the suspension.
  const Target relayTarget{unmapped(relay.address()).to_string(), relay.port()};
  const std::string answer = socks5::encodeReply(socks5::Reply::Succeeded, relayTarget);
  co_await reply(*control, answer);

  AllowedSource allowed{unmapped(remote.address()), std::nullopt, requested.port};
  // A request naming an address other than the client's own admits nothing; it is still
  // answered, and ends with its connection as any other.
  if (auto named = requested.address(); named && !named->is_unspecified())
    allowed.named = unmapped(*named);

  const auto association = UdpAssociation::make(
      context.state,
      UdpAssociation::Settings{"socks5", context.timeouts, control->closer},
      [weak = std::weak_ptr<RelayPort>(port)](const Target& source,
                                              std::span<const std::uint8_t> payload) {
        if (auto alive = weak.lock()) sendReply(*alive, source, payload);
      });
  try {
    co_await (untilControlEnds(*control->client) ||
              relayFromClient(*port, allowed, *association) || association->untilIdle());
  } catch (...) {
    association->close();
    port->socket.close(ec);
    throw;
  }
  association->close();
  port->socket.close(ec);
}

}  // namespace orvan::engine
