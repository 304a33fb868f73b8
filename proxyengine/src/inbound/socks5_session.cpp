#include "inbound/socks5_session.h"

#include "inbound/socks5_udp_session.h"
#include "inbound/target_dial.h"
#include "inbound/tunnel.h"
#include "outbound/handshake_io.h"
#include "protocol/socks5.h"

#include <span>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

// Built outside the coroutines: g++ 12 cannot keep a braced array temporary alive across
// a suspension point.
std::string methodChoice(std::uint8_t method) {
  return std::string{static_cast<char>(socks5::kVersion), static_cast<char>(method)};
}

socks5::Reply refusalFor(const DialedTarget& dialed) {
  switch (dialed.outcome) {
    case DialOutcome::AimsAtItself:
    case DialOutcome::Rejected:
      return socks5::Reply::NotAllowed;
    case DialOutcome::Failed:
      return socks5::replyFor(dialed.error);
    case DialOutcome::Opened:
      break;
  }
  return socks5::Reply::Succeeded;
}

}  // namespace

asio::awaitable<void> serveSocks5(ControlPtr control, std::string buffer,
                                  const SessionContext& context) {
  const auto deadline = std::chrono::steady_clock::now() + context.timeouts.handshake;
  auto& socket = control->client->socket();
  boost::system::error_code ec;

  auto bytes = [&] {
    return std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size());
  };

  socks5::Greeting greeting;
  while ((greeting = socks5::parseGreeting(bytes())).status == socks5::ParseStatus::NeedMore) {
    co_await readSomeWithin(socket, buffer, kHandshakeLimit, deadline, ec);
    if (ec) co_return;
  }
  if (greeting.status == socks5::ParseStatus::Malformed) co_return;
  if (!greeting.offersNoAuth) {
    co_await send(*control->client, methodChoice(socks5::kMethodNone));
    co_return;
  }
  co_await send(*control->client, methodChoice(socks5::kMethodNoAuth));
  buffer.erase(0, greeting.consumed);

  socks5::Request request;
  while ((request = socks5::parseRequest(bytes())).status == socks5::ParseStatus::NeedMore) {
    co_await readSomeWithin(socket, buffer, kHandshakeLimit, deadline, ec);
    if (ec) co_return;
  }
  if (request.status == socks5::ParseStatus::Malformed) {
    co_await reply(*control, socks5::encodeReply(socks5::Reply::GeneralFailure));
    co_return;
  }
  if (request.refusal) {
    co_await reply(*control, socks5::encodeReply(*request.refusal));
    co_return;
  }
  buffer.erase(0, request.consumed);
  const Target target = request.target;
  if (request.command == socks5::kCommandUdpAssociate) {
    co_await serveUdpAssociate(control, context, target);
    co_return;
  }

  auto dialed = co_await routeAndDial(control, context, target, "socks5");
  const std::string answer = socks5::encodeReply(refusalFor(dialed));
  co_await reply(*control, answer);
  if (dialed.outcome != DialOutcome::Opened) co_return;
  co_await relayTunnel(control, std::move(buffer), *dialed.record, context);
}

}  // namespace orvan::engine
