#include "inbound/tunnel.h"

#include "relay/relay.h"

namespace orvan::engine {

namespace asio = boost::asio;

// The handshake buffer is freed here, empty or not (its capacity is that of a whole
// handshake read): a tunnel may idle for hours and should hold nothing it no longer needs.
asio::awaitable<void> relayTunnel(ControlPtr control, std::string early, ConnectionRecord& record,
                                  const SessionContext& context) {
  ServiceState& state = context.state;
  if (!early.empty()) {
    boost::system::error_code ec;
    co_await control->upstream->writeAll(asio::buffer(early), ec);
    if (ec) co_return;
    record.upload += early.size();
    state.connections().totals().upload += early.size();
  }
  std::string().swap(early);
  co_await relayBothWays(*control->client, *control->upstream,
                         RelayContext{state.buffers(), state.connections().totals(), record,
                                      context.timeouts.idle, control->activity});
}

}  // namespace orvan::engine
