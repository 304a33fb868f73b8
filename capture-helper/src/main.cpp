// orvan-capture-helper: the only part of Orvan that runs with privileges.
//
// Started by the client through pkexec (polkit action org.orvan.capture), or directly when
// the client is root, with no arguments and one end of a SOCK_SEQPACKET socket pair as its
// standard input (capture_protocol.h has the conversation). It does one thing: makes a
// non-persistent TUN device, gives it its fixed addresses, MTU and the routes that take
// all traffic (0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1), points the link's DNS at the
// engine through systemd-resolved when that runs, and hands the device's descriptor to
// the client. It keeps no descriptor of the device: everything it set belongs to the
// device, which the kernel removes, with its addresses, routes and link DNS, when the
// client's descriptor closes, however the client ends. Then it waits for the client's end
// of the socket to close and exits. It takes no path, address, name or command from
// anyone, runs nothing, and writes no file.
#include "capture_protocol.h"
#include "helper_failure.h"
#include "link_dns.h"
#include "privileges.h"
#include "reply.h"
#include "route_netlink.h"
#include "tun_device.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cp = capture_protocol;

namespace {

// A client that started us and says nothing is not waited on for ever.
constexpr int requestTimeoutMilliseconds = 10'000;

bool readRequest() {
  pollfd wanted{STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&wanted, 1, requestTimeoutMilliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) {
    return false;
  }
  // One byte more than the request, so that a longer message is not taken for it.
  std::array<char, sizeof cp::request + 1> received{};
  ssize_t count = 0;
  do {
    count = ::recv(STDIN_FILENO, received.data(), received.size(), MSG_DONTWAIT);
  } while (count < 0 && errno == EINTR);
  const std::string_view expected(cp::request);
  return count == static_cast<ssize_t>(expected.size()) &&
         std::string_view(received.data(), expected.size()) == expected;
}

template <std::size_t size>
std::array<std::uint8_t, size> address(int family, const char* text) {
  std::array<std::uint8_t, size> bytes{};
  ::inet_pton(family, text, bytes.data());
  return bytes;
}

// A system may have IPv6 switched off (disable_ipv6, or no IPv6 in the kernel at all): it
// is then captured on IPv4 alone rather than not at all. The name is the kernel's own.
bool ipv6Enabled(const std::string& deviceName) {
  std::FILE* file =
      std::fopen(("/proc/sys/net/ipv6/conf/" + deviceName + "/disable_ipv6").c_str(), "re");
  if (file == nullptr) {
    return false;
  }
  const int first = std::fgetc(file);
  std::fclose(file);
  return first == '0';
}

std::string errorReply(const char* word, const std::string& reason) {
  std::string text = "status=error\nerror=" + std::string(word) + "\nreason=";
  for (const char c : reason) {
    text += c == '\n' ? ' ' : c;
  }
  text += '\n';
  return text.substr(0, cp::replyLimit);
}

// Everything the capture needs, in an order where a failure at any step leaves nothing
// behind: the device goes when `device` closes on the way out of this function.
int openCapture() {
  const TunDevice device(cp::deviceNamePattern);
  const bool ipv6 = ipv6Enabled(device.name());
  LinkDnsResult dns;
  try {
    RouteNetlink netlink;
    netlink.setLinkUp(device.index(), cp::mtu);
    netlink.addAddress(device.index(), address<4>(AF_INET, cp::ipv4Address), cp::ipv4PrefixLength);
    for (const char* half : {"0.0.0.0", "128.0.0.0"}) {
      netlink.addRoute(device.index(), address<4>(AF_INET, half), 1);
    }
    if (ipv6) {
      netlink.addAddress(device.index(), address<16>(AF_INET6, cp::ipv6Address),
                         cp::ipv6PrefixLength);
      for (const char* half : {"::", "8000::"}) {
        netlink.addRoute(device.index(), address<16>(AF_INET6, half), 1);
      }
    }
    dns = pointLinkDnsAt(device.index(), cp::engineDnsAddress);
  } catch (const HelperFailure& failure) {
    sendReply(errorReply(failure.word(), failure.what()), -1);
    return cp::exitFailed;
  }

  std::string reply =
      "status=ok\ndevice=" + device.name() + "\nipv4=" + cp::ipv4Address + '/' +
      std::to_string(cp::ipv4PrefixLength) + "\nipv6=" +
      (ipv6 ? cp::ipv6Address + ('/' + std::to_string(cp::ipv6PrefixLength)) : std::string()) +
      "\ndns=" + cp::engineDnsAddress + "\nmtu=" + std::to_string(cp::mtu) +
      "\ndns-set=" + (dns.set ? "yes" : "no") + '\n';
  if (!dns.set) {
    reply += "dns-note=" + dns.note.substr(0, 200) + '\n';
  }
  if (!sendReply(reply, device.descriptor())) {
    return cp::exitFailed;  // the client is gone: the device goes with our descriptor
  }
  return cp::exitDone;
}

// The client's end closing is the only thing heard from here on; whatever else it
// sends is read and dropped.
void waitForClient() {
  std::array<char, 64> ignored{};
  for (;;) {
    const ssize_t count = ::recv(STDIN_FILENO, ignored.data(), ignored.size(), 0);
    if (count == 0 || (count < 0 && errno != EINTR)) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** /*argv*/) {
  const long callerUid = resetInheritance();
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 1) {
    std::fputs("orvan-capture-helper: takes no arguments\n", stderr);
    return cp::exitRefused;
  }
  const std::string refusal = refusalOfCaller(callerUid);
  if (!refusal.empty()) {
    // Not our client: nothing is said on a socket that is not the one we expect.
    std::fprintf(stderr, "orvan-capture-helper: refused: %s\n", refusal.c_str());
    return cp::exitRefused;
  }
  keepOnlyNetworkAdmin();
  if (!readRequest()) {
    sendReply(errorReply(cp::errorRefused, "not the capture request"), -1);
    return cp::exitRefused;
  }

  int status = cp::exitFailed;
  try {
    status = openCapture();
  } catch (const HelperFailure& failure) {
    sendReply(errorReply(failure.word(), failure.what()), -1);
    return cp::exitFailed;
  }
  dropAllCapabilities();
  if (status == cp::exitDone) {
    waitForClient();
  }
  return status;
}
