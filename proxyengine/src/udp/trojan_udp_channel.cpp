#include "udp/trojan_udp_channel.h"

#include "protocol/trojan_udp.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <vector>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

// The largest packet: a name of 255 bytes, the port, length and CRLF, and a full payload.
constexpr std::size_t kMaxPacket = 1 + 1 + 255 + 2 + 2 + 2 + trojan::kMaxUdpPayload;

}  // namespace

TrojanUdpChannel::TrojanUdpChannel(std::unique_ptr<Stream> stream, std::string request,
                                   const asio::any_io_executor& executor, UdpDelivery deliver)
    : stream_(std::move(stream)),
      queued_(std::move(request)),
      wake_(executor, std::chrono::steady_clock::time_point::max()),
      deliver_(std::move(deliver)) {}

void TrojanUdpChannel::start() {
  asio::co_spawn(wake_.get_executor(), writeLoop(shared_from_this()), asio::detached);
  asio::co_spawn(wake_.get_executor(), readLoop(shared_from_this()), asio::detached);
}

asio::awaitable<bool> TrojanUdpChannel::send(const Target& target,
                                             std::span<const std::uint8_t> payload) {
  if (closed_ || queued_.size() + payload.size() > kQueueLimit) co_return false;
  if (!trojan::appendUdpPacket(target, payload, queued_)) co_return false;
  wake_.cancel();
  co_return true;
}

asio::awaitable<void> TrojanUdpChannel::writeLoop(std::shared_ptr<TrojanUdpChannel> self) {
  std::string sending;
  while (!self->closed_) {
    if (self->queued_.empty()) {
      co_await self->wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    sending.swap(self->queued_);
    self->queued_.clear();
    boost::system::error_code ec;
    co_await self->stream_->writeAll(asio::buffer(sending), ec);
    if (ec) break;
    sending.clear();
    // What a burst needed is given back once the queue has run dry.
    if (self->queued_.empty()) sending.shrink_to_fit();
  }
  self->close();
}

asio::awaitable<void> TrojanUdpChannel::readLoop(std::shared_ptr<TrojanUdpChannel> self) {
  std::vector<std::uint8_t> buffer(kMaxPacket);
  std::size_t have = 0;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t size =
        co_await self->stream_->readSome(asio::buffer(buffer.data() + have, buffer.size() - have), ec);
    if (ec || self->closed_) break;
    have += size;
    std::size_t at = 0;
    for (;;) {
      const auto packet = trojan::parseUdpPacket(std::span(buffer.data() + at, have - at));
      if (packet.status == socks5::ParseStatus::NeedMore) break;
      // A stream out of step cannot be put back in step: it ends.
      if (packet.status == socks5::ParseStatus::Malformed) {
        self->close();
        co_return;
      }
      self->deliver_(packet.target, packet.payload);
      at += packet.consumed;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  self->close();
}

void TrojanUdpChannel::close() {
  if (closed_) return;
  closed_ = true;
  stream_->close();
  wake_.cancel();
}

}  // namespace orvan::engine
