/*
 * Builds rtnetlink requests by hand in a fixed 256-byte buffer and trades each for the kernel's
 * acknowledgement over one bound NETLINK_ROUTE socket. Message lays down the header, the fixed
 * part and aligned attributes. exchange numbers a request, sends it, reads until the matching
 * acknowledgement, and turns a nonzero error into HelperFailure. setLinkUp, addAddress and
 * addRoute each build one Message and pass it to exchange, so the socket and sequence counter are
 * the only shared state.
 */
#include "route_netlink.h"

#include "capture_protocol.h"
#include "helper_failure.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

// One request: the netlink header, the request's fixed part, then attributes, each
// aligned to 4 bytes as rtnetlink wants. Everything the helper sends fits in 256 bytes.
class RouteNetlink::Message {
 public:
  // NLM_F_ACK is always added so that exchange has an acknowledgement to wait for; the length
  // starts at the bare header until fixed() or attribute() extends it.
  Message(std::uint16_t type, std::uint16_t flags) {
    header()->nlmsg_type = type;
    header()->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    header()->nlmsg_len = NLMSG_LENGTH(0);
  }

  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_.data()); }

  // The request's fixed part (ifinfomsg, ifaddrmsg, rtmsg), zeroed.
  template <typename Fixed>
  Fixed* fixed() {
    // Must come before any attribute: attributes are placed at nlmsg_len, and calling this later
    // would shrink the length back over them. The buffer starts zeroed, so the fixed part does
    // too.
    header()->nlmsg_len = NLMSG_LENGTH(sizeof(Fixed));
    return reinterpret_cast<Fixed*>(NLMSG_DATA(header()));
  }

  void attribute(std::uint16_t type, const void* data, std::size_t size) {
    // Example: after an rtmsg (12 bytes) the length is 16+12=28; a 4-byte RTA_DST takes
    // RTA_LENGTH(4)=8, so the length becomes 36.
    const std::size_t at = NLMSG_ALIGN(header()->nlmsg_len);
    const std::size_t length = RTA_LENGTH(size);
    if (at + RTA_ALIGN(length) > buffer_.size()) {
      throw HelperFailure(capture_protocol::errorNetwork, "netlink request too long");
    }
    auto* attribute = reinterpret_cast<rtattr*>(buffer_.data() + at);
    attribute->rta_type = type;
    attribute->rta_len = static_cast<std::uint16_t>(length);
    std::memcpy(RTA_DATA(attribute), data, size);
    header()->nlmsg_len = static_cast<std::uint32_t>(at + RTA_ALIGN(length));
  }

  template <typename Value>
  void attribute(std::uint16_t type, const Value& value) {
    attribute(type, &value, sizeof value);
  }

 private:
  alignas(nlmsghdr) std::array<char, 256> buffer_{};
};

RouteNetlink::RouteNetlink()
    : socket_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
  if (socket_ < 0) {
    throw HelperFailure(capture_protocol::errorNetwork, systemError("netlink socket", errno));
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    ::close(socket_);
    throw HelperFailure(capture_protocol::errorNetwork, systemError("netlink bind", error));
  }
}

RouteNetlink::~RouteNetlink() { ::close(socket_); }

void RouteNetlink::exchange(Message& message, const char* what) {
  // Numbers start at 1 and rise with each request, so an answer left from an earlier request is
  // not taken for this one's acknowledgement.
  message.header()->nlmsg_seq = ++sequence_;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket_, message.header(), message.header()->nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    throw HelperFailure(capture_protocol::errorNetwork, systemError(what, errno));
  }
  // The answer to this request is its acknowledgement: an NLMSG_ERROR carrying 0 or the
  // refusal's errno. Nothing else is subscribed, so nothing else arrives.
  alignas(nlmsghdr) std::array<char, 4096> answer{};
  for (;;) {
    const ssize_t received = ::recv(socket_, answer.data(), answer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw HelperFailure(capture_protocol::errorNetwork, systemError(what, errno));
    }
    auto remaining = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      // Other sequence numbers or types are skipped; when nothing matches, the outer loop reads
      // again and blocks.
      if (header->nlmsg_seq != sequence_ || header->nlmsg_type != NLMSG_ERROR) {
        continue;
      }
      const auto* acknowledgement = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      if (acknowledgement->error != 0) {
        // The kernel reports a refusal as a negative errno, hence the negation.
        throw HelperFailure(capture_protocol::errorNetwork,
                            systemError(what, -acknowledgement->error));
      }
      return;
    }
  }
}

void RouteNetlink::setLinkUp(int linkIndex, unsigned mtu) {
  Message message(RTM_NEWLINK, 0);
  auto* link = message.fixed<ifinfomsg>();
  link->ifi_family = AF_UNSPEC;
  link->ifi_index = linkIndex;
  // ifi_change limits the change to IFF_UP, leaving the link's other flags as they are.
  link->ifi_flags = IFF_UP;
  link->ifi_change = IFF_UP;
  message.attribute(IFLA_MTU, static_cast<std::uint32_t>(mtu));
  exchange(message, "link up");
}

void RouteNetlink::addAddress(int linkIndex, std::span<const std::uint8_t> address,
                              unsigned prefixLength) {
  const bool six = address.size() == 16;
  // NLM_F_EXCL turns an address or route that already exists into a failure (EEXIST) rather than a
  // silent success.
  Message message(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
  auto* fixed = message.fixed<ifaddrmsg>();
  fixed->ifa_family = six ? AF_INET6 : AF_INET;
  fixed->ifa_prefixlen = static_cast<std::uint8_t>(prefixLength);
  fixed->ifa_scope = RT_SCOPE_UNIVERSE;
  fixed->ifa_index = static_cast<std::uint32_t>(linkIndex);
  message.attribute(IFA_LOCAL, address.data(), address.size());
  message.attribute(IFA_ADDRESS, address.data(), address.size());
  if (six) {
    message.attribute(IFA_FLAGS, static_cast<std::uint32_t>(IFA_F_NODAD));
  }
  exchange(message, six ? "IPv6 address" : "IPv4 address");
}

void RouteNetlink::addRoute(int linkIndex, std::span<const std::uint8_t> destination,
                            unsigned prefixLength) {
  const bool six = destination.size() == 16;
  Message message(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  auto* route = message.fixed<rtmsg>();
  route->rtm_family = six ? AF_INET6 : AF_INET;
  route->rtm_dst_len = static_cast<std::uint8_t>(prefixLength);
  route->rtm_table = RT_TABLE_MAIN;
  route->rtm_protocol = RTPROT_STATIC;
  // Nothing stands between the device and the destination (IPv6 takes no scope).
  route->rtm_scope = six ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  route->rtm_type = RTN_UNICAST;
  message.attribute(RTA_DST, destination.data(), destination.size());
  message.attribute(RTA_OIF, static_cast<std::uint32_t>(linkIndex));
  exchange(message, six ? "IPv6 route" : "IPv4 route");
}
