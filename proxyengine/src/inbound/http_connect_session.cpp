#include "inbound/http_connect_session.h"

#include "inbound/http_answers.h"
#include "inbound/target_dial.h"
#include "inbound/tunnel.h"

namespace orvan::engine {

namespace asio = boost::asio;

asio::awaitable<void> serveConnect(ControlPtr control, ConnectRequest request,
                                   const SessionContext& context) {
  auto authority = parseAuthority(request.target);
  if (!authority) {
    co_await reply(*control, kHttpBadRequest);
    co_return;
  }
  const Target target{authority->host, authority->port};
  auto dialed = co_await routeAndDial(control, context, target, "connect");
  if (dialed.outcome != DialOutcome::Opened) {
    const std::string refusal = httpRefusal(dialed);
    co_await reply(*control, refusal);
    co_return;
  }
  co_await reply(*control, kHttpEstablished);
  co_await relayTunnel(control, std::move(request.early), *dialed.record, context);
}

}  // namespace orvan::engine
