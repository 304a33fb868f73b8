#include "link_dns.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

namespace {

constexpr char resolvedName[] = "org.freedesktop.resolve1";
constexpr char resolvedPath[] = "/org/freedesktop/resolve1";
constexpr char resolvedManager[] = "org.freedesktop.resolve1.Manager";
// resolved answers at once or not at all; the capture does not wait longer than this for
// its DNS.
constexpr std::uint64_t callTimeoutMicroseconds = 5'000'000;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd-bus call's error, as one line.
std::string failure(const char* what, const sd_bus_error& error, int result) {
  return std::string(what) + ": " +
         (error.message != nullptr ? error.message : std::strerror(-result));
}

// Asks the bus itself, so that a resolved that is installed but stopped is not started
// by our call (bus activation): a system without it running has chosen another resolver.
bool resolvedRuns(sd_bus* bus, std::string& note) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  const int result =
      sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &raw, "s", resolvedName);
  const Message reply(raw);
  if (result < 0) {
    note = failure("NameHasOwner", error, result);
    sd_bus_error_free(&error);
    return false;
  }
  int owned = 0;
  if (sd_bus_message_read(reply.get(), "b", &owned) < 0 || owned == 0) {
    note = "systemd-resolved is not running";
    return false;
  }
  return true;
}

// Sends a call built by `fill` and waits for its answer; empty on success.
template <typename Fill>
std::string call(sd_bus* bus, const char* method, Fill fill) {
  sd_bus_message* raw = nullptr;
  int result = sd_bus_message_new_method_call(bus, &raw, resolvedName, resolvedPath,
                                              resolvedManager, method);
  const Message message(raw);
  if (result >= 0) {
    result = fill(message.get());
  }
  if (result < 0) {
    return std::string(method) + ": " + std::strerror(-result);
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  result = sd_bus_call(bus, message.get(), callTimeoutMicroseconds, &error, nullptr);
  std::string outcome = result < 0 ? failure(method, error, result) : std::string();
  sd_bus_error_free(&error);
  return outcome;
}

}  // namespace

LinkDnsResult pointLinkDnsAt(int linkIndex, const char* ipv4Server) {
  LinkDnsResult outcome;
  sd_bus* raw = nullptr;
  // The environment is empty by now, so this is the system's own bus at its fixed place.
  const int opened = sd_bus_open_system(&raw);
  const Bus bus(raw);
  if (opened < 0) {
    outcome.note = std::string("no system bus: ") + std::strerror(-opened);
    return outcome;
  }
  if (!resolvedRuns(bus.get(), outcome.note)) {
    return outcome;
  }
  std::array<std::uint8_t, 4> server{};
  ::inet_pton(AF_INET, ipv4Server, server.data());
  const auto index = static_cast<std::int32_t>(linkIndex);

  std::string refused = call(bus.get(), "SetLinkDNS", [&](sd_bus_message* message) {
    int result = sd_bus_message_append(message, "i", index);
    if (result >= 0) result = sd_bus_message_open_container(message, 'a', "(iay)");
    if (result >= 0) result = sd_bus_message_open_container(message, 'r', "iay");
    if (result >= 0)
      result = sd_bus_message_append(message, "i", static_cast<std::int32_t>(AF_INET));
    if (result >= 0)
      result = sd_bus_message_append_array(message, 'y', server.data(), server.size());
    if (result >= 0) result = sd_bus_message_close_container(message);
    if (result >= 0) result = sd_bus_message_close_container(message);
    return result;
  });
  if (refused.empty()) {
    // "~." : the root domain, for routing only, so every name is asked on this link.
    refused = call(bus.get(), "SetLinkDomains", [&](sd_bus_message* message) {
      return sd_bus_message_append(message, "ia(sb)", index, 1, ".", 1);
    });
  }
  if (refused.empty()) {
    refused = call(bus.get(), "SetLinkDefaultRoute", [&](sd_bus_message* message) {
      return sd_bus_message_append(message, "ib", index, 1);
    });
  }
  if (!refused.empty()) {
    // Half a setting would send names to a server the link's search rules do not match:
    // all or nothing.
    call(bus.get(), "RevertLink",
         [&](sd_bus_message* message) { return sd_bus_message_append(message, "i", index); });
  }
  outcome.set = refused.empty();
  outcome.note = refused;
  return outcome;
}
