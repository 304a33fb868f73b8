#include "inbound/target_dial.h"

#include "outbound/dial.h"
#include "outbound/outbound.h"
#include "runtime/router.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

// What can be told before routing: an address literal or the name "localhost". A name
// that only its lookup shows to be this machine is caught by the dial, on the addresses it
// would connect to.
bool aimsAtItself(const Target& target, std::uint16_t ownPort) {
  if (target.port != ownPort) return false;
  if (boost::algorithm::iequals(target.host, "localhost") ||
      boost::algorithm::iequals(target.host, "localhost."))
    return true;
  auto address = target.address();
  return address && leadsToOwnPort({*address, target.port}, ownPort);
}

// Routes by the configuration in force now and keeps nothing of it but the decision (the
// chosen outbound): a session may outlive many configurations, and must not keep retired
// ones, with their rule tables and country data, alive.
asio::awaitable<RouteDecision> routeNow(ServiceState& state, const Target& target,
                                        std::chrono::milliseconds resolveTimeout) {
  auto active = state.active();
  if (!active) {
    RouteDecision none;
    none.resolved.reject = true;
    co_return none;
  }
  co_return co_await routeTarget(*active, target, resolveTimeout, state.resolver());
}

DialOptions dialOptions(const TimeoutConfig& timeouts, const RouteDecision& route,
                        ServiceState& state, std::uint16_t ownPort) {
  DialOptions options;
  options.resolver = &state.resolver();
  options.connectTimeout = timeouts.connect;
  options.handshakeTimeout = timeouts.handshake;
  options.resolved = route.addresses;
  options.ownPort = ownPort;
  return options;
}

// Closing a connection closes its whole session with the session's own closer, whatever
// the session is doing: a dial or an upstream's handshake stops there instead of running
// on for a client that is gone.
std::shared_ptr<ConnectionRecord> makeRecord(std::string inbound, const Target& target,
                                             const RouteDecision& route,
                                             const ControlPtr& control) {
  auto record = std::make_shared<ConnectionRecord>();
  record->inbound = std::move(inbound);
  record->target = target;
  record->rule = route.rule;
  record->chain = route.resolved.chain;
  record->closer = control->closer;
  return record;
}

}  // namespace

asio::awaitable<DialedTarget> routeAndDial(const ControlPtr& control, const SessionContext& context,
                                           const Target& target, std::string inbound) {
  DialedTarget dialed;
  if (aimsAtItself(target, context.ownPort)) {
    dialed.outcome = DialOutcome::AimsAtItself;
    co_return dialed;
  }
  auto route = co_await routeNow(context.state, target, context.timeouts.connect);
  if (route.resolved.reject) {
    dialed.outcome = DialOutcome::Rejected;
    co_return dialed;
  }
  dialed.record = makeRecord(std::move(inbound), target, route, control);
  dialed.registration = context.state.connections().add(dialed.record);
  const DialOptions options = dialOptions(context.timeouts, route, context.state, context.ownPort);
  dialed.stream = co_await route.resolved.outbound->open(target, options, dialed.error);
  if (!dialed.stream) {
    dialed.outcome =
        dialed.error == kDialLoopsBack ? DialOutcome::AimsAtItself : DialOutcome::Failed;
    co_return dialed;
  }
  control->upstream = dialed.stream;
  dialed.outcome = DialOutcome::Opened;
  co_return dialed;
}

}  // namespace orvan::engine
