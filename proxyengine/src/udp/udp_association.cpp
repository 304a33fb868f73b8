#include "udp/udp_association.h"

#include "outbound/outbound.h"
#include "runtime/engine_log.h"
#include "runtime/router.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxRoutes = 1024;
constexpr std::uint16_t kDnsPort = 53;

}  // namespace

std::shared_ptr<UdpAssociation> UdpAssociation::make(ServiceState& state, Settings settings,
                                                     UdpDelivery reply) {
  return std::shared_ptr<UdpAssociation>(
      new UdpAssociation(state, std::move(settings), std::move(reply)));
}

UdpAssociation::UdpAssociation(ServiceState& state, Settings settings, UdpDelivery reply)
    : state_(state), settings_(std::move(settings)), reply_(std::move(reply)) {}

UdpAssociation::~UdpAssociation() { close(); }

void UdpAssociation::close() {
  closed_ = true;
  for (auto& [outbound, channel] : channels_) channel->close();
  channels_.clear();
  routes_.clear();
}

std::chrono::milliseconds UdpAssociation::idleTime() const {
  const auto& timeouts = settings_.timeouts;
  if (sent_ && onlyDns_) return std::min(timeouts.udpDnsIdle, timeouts.udpIdle);
  return timeouts.udpIdle;
}

asio::awaitable<void> UdpAssociation::untilIdle() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  idleTimer_ = &timer;
  struct Forget {
    asio::steady_timer*& timer;
    ~Forget() { timer = nullptr; }
  } forget{idleTimer_};
  for (;;) {
    const auto deadline = activity_ + idleTime();
    if (std::chrono::steady_clock::now() >= deadline) co_return;
    timer.expires_at(deadline);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted && !std::exchange(idleShortened_, false)) co_return;
  }
}

asio::awaitable<UdpAssociation::Route> UdpAssociation::routeOf(const Target& destination) {
  const std::string key = destination.authority();
  if (auto known = routes_.find(key); known != routes_.end()) co_return known->second;

  Route route;
  auto active = state_.active();
  if (active) {
    auto decision = co_await routeTarget(*active, destination, settings_.timeouts.connect,
                                         state_.resolver());
    active.reset();
    if (!decision.resolved.reject) {
      route.outbound = decision.resolved.outbound;
      route.name = decision.resolved.chain.empty() ? "" : decision.resolved.chain.back();
    }
    if (!record_ && !closed_) {
      // Listed as its first datagram routed, as a connection is listed as its target.
      record_ = std::make_shared<ConnectionRecord>();
      record_->inbound = settings_.inbound;
      record_->network = "udp";
      record_->target = destination;
      record_->rule = std::move(decision.rule);
      record_->chain = std::move(decision.resolved.chain);
      record_->closer = settings_.closer;
      registration_ = state_.connections().add(record_);
    }
  }
  if (routes_.size() >= kMaxRoutes) routes_.clear();
  routes_[key] = route;
  co_return route;
}

asio::awaitable<std::shared_ptr<UdpChannel>> UdpAssociation::channelFor(
    const std::shared_ptr<Outbound>& outbound, const std::string& name, const Target& first) {
  if (auto open = channels_.find(outbound.get()); open != channels_.end()) {
    if (!open->second->closed()) co_return open->second;
    channels_.erase(open);  // its server went away; the next datagram tries anew
  }
  if (refused_.contains(outbound.get())) co_return nullptr;

  DialOptions options;
  options.connectTimeout = settings_.timeouts.connect;
  options.handshakeTimeout = settings_.timeouts.handshake;
  options.resolver = &state_.resolver();
  std::weak_ptr<UdpAssociation> weak = weak_from_this();
  UdpDelivery delivery = [weak](const Target& source, std::span<const std::uint8_t> payload) {
    if (auto self = weak.lock()) self->deliver(source, payload);
  };
  boost::system::error_code ec;
  auto channel = co_await outbound->openUdp(first, options, std::move(delivery), ec);
  if (!channel) {
    if (ec == asio::error::operation_not_supported) {
      refused_.insert(outbound.get());
      logLine("UDP refused: proxy '" + name +
              "' cannot carry UDP (HTTP and SOCKS5 upstreams carry TCP only); datagrams routed "
              "to it are dropped");
    } else {
      logLine("UDP through proxy '" + name + "' could not start: " + ec.message());
    }
    co_return nullptr;
  }
  if (closed_) {
    channel->close();
    co_return nullptr;
  }
  channels_[outbound.get()] = channel;
  co_return channel;
}

asio::awaitable<void> UdpAssociation::send(const Target& destination,
                                           std::span<const std::uint8_t> payload) {
  if (closed_) co_return;
  activity_ = std::chrono::steady_clock::now();
  const auto idleBefore = idleTime();
  sent_ = true;
  if (destination.port != kDnsPort) onlyDns_ = false;
  // The first datagram, to port 53, shortens the idle time: the waiting timer is set anew.
  if (idleTime() < idleBefore && idleTimer_) {
    idleShortened_ = true;
    idleTimer_->cancel();
  }
  const Route route = co_await routeOf(destination);
  if (!route.outbound || closed_) co_return;
  auto channel = co_await channelFor(route.outbound, route.name, destination);
  if (!channel || closed_) co_return;
  if (!co_await channel->send(destination, payload)) co_return;
  if (record_) record_->upload.fetch_add(payload.size(), std::memory_order_relaxed);
  state_.connections().totals().upload.fetch_add(payload.size(), std::memory_order_relaxed);
}

void UdpAssociation::deliver(const Target& source, std::span<const std::uint8_t> payload) {
  if (closed_) return;
  activity_ = std::chrono::steady_clock::now();
  if (record_) record_->download.fetch_add(payload.size(), std::memory_order_relaxed);
  state_.connections().totals().download.fetch_add(payload.size(), std::memory_order_relaxed);
  reply_(source, payload);
}

}  // namespace orvan::engine
