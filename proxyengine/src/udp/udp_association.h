// The datagrams of one source, routed and relayed: what a SOCKS5 UDP ASSOCIATE serves,
// and what any other inbound of datagrams (a captured flow) plugs into. The inbound hands
// over each datagram with its destination; the association routes it by the rules in force
// (the same Router as a TCP connection: a name in the datagram is matched by domain rules),
// sends it through the chosen outbound's UDP channel (one per outbound, opened with its
// first datagram) and hands every reply back through the inbound's callback, with the
// address it came from.
//
// Listed in the connection table (network "udp") from its first routed datagram, with its
// bytes counted there and in the traffic totals; closing it there calls the owner's closer.
// Every call, and every callback, happens on the executor it was made on.
#pragma once

#include "config/model.h"
#include "relay/connection_table.h"
#include "runtime/service_state.h"
#include "udp/udp_channel.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>

namespace orvan::engine {

class Outbound;

class UdpAssociation : public std::enable_shared_from_this<UdpAssociation> {
 public:
  struct Settings {
    std::string inbound;      // as the connection table names it: "socks5"
    TimeoutConfig timeouts;   // read once when the owner started
    // Ends the owner (its session, and this association with it) from any thread: what
    // DELETE /connections/{id} calls.
    std::function<void()> closer;
  };

  static std::shared_ptr<UdpAssociation> make(ServiceState& state, Settings settings,
                                              UdpDelivery reply);
  ~UdpAssociation();
  UdpAssociation(const UdpAssociation&) = delete;
  UdpAssociation& operator=(const UdpAssociation&) = delete;

  // Routes one datagram from the source to `destination` and sends it on, or drops it
  // (REJECT, an outbound that carries no UDP, a full queue). Waits only for routing, a
  // name lookup or a channel's opening; `payload` must stay valid until it returns.
  boost::asio::awaitable<void> send(const Target& destination,
                                    std::span<const std::uint8_t> payload);
  // Returns once no datagram has moved either way for the idle time: the UDP idle time,
  // or the DNS one (if shorter) while every destination so far was port 53.
  boost::asio::awaitable<void> untilIdle();
  // Closes every channel; nothing more is sent or delivered. Safe to repeat.
  void close();

 private:
  UdpAssociation(ServiceState& state, Settings settings, UdpDelivery reply);

  struct Route {
    std::shared_ptr<Outbound> outbound;  // null: dropped
    std::string name;                    // the proxy's name, for log lines
  };
  // Where a destination's datagrams go.
  boost::asio::awaitable<Route> routeOf(const Target& destination);
  boost::asio::awaitable<std::shared_ptr<UdpChannel>> channelFor(
      const std::shared_ptr<Outbound>& outbound, const std::string& name, const Target& first);
  void deliver(const Target& source, std::span<const std::uint8_t> payload);
  std::chrono::milliseconds idleTime() const;

  ServiceState& state_;
  Settings settings_;
  UdpDelivery reply_;
  std::chrono::steady_clock::time_point activity_ = std::chrono::steady_clock::now();
  bool sent_ = false;     // a datagram has come from the source
  bool onlyDns_ = true;   // and every one so far went to port 53
  bool closed_ = false;
  // The timer untilIdle() waits on, while it waits; cancelled with idleShortened_ set to
  // make it wait again for a nearer end.
  boost::asio::steady_timer* idleTimer_ = nullptr;
  bool idleShortened_ = false;

  // Routes by destination, so a flow is routed once, not per datagram; bounded, and
  // emptied when full.
  std::map<std::string, Route> routes_;
  std::map<const Outbound*, std::shared_ptr<UdpChannel>> channels_;
  // Outbounds already reported as carrying no UDP, so each is logged once.
  std::set<const Outbound*> refused_;

  std::shared_ptr<ConnectionRecord> record_;
  ConnectionTable::Registration registration_;
};

}  // namespace orvan::engine
