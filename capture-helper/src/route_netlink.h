#pragma once

#include <cstdint>
#include <span>

// The few rtnetlink requests the helper makes, written by hand: each is one message and
// one acknowledgement, too small to be worth a library in the one program that runs as
// root. Every request asks for an acknowledgement and raises HelperFailure("network", ...)
// on a refusal, so nothing is assumed done that the kernel did not do.
class RouteNetlink {
 public:
  RouteNetlink();
  ~RouteNetlink();
  RouteNetlink(const RouteNetlink&) = delete;
  RouteNetlink& operator=(const RouteNetlink&) = delete;

  // Sets the link's MTU and brings it up.
  void setLinkUp(int linkIndex, unsigned mtu);

  // Adds an address (4 or 16 bytes) with its prefix length to the link. IPv6 addresses skip
  // duplicate address detection: nothing else can hold an address on a point-to-point
  // TUN, and a tentative address would only delay the capture.
  void addAddress(int linkIndex, std::span<const std::uint8_t> address, unsigned prefixLength);

  // Routes destination/prefixLength out of the link, in the main table.
  void addRoute(int linkIndex, std::span<const std::uint8_t> destination, unsigned prefixLength);

 private:
  class Message;
  void exchange(Message& message, const char* what);

  int socket_ = -1;
  std::uint32_t sequence_ = 0;
};
