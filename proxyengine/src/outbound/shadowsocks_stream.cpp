#include "outbound/shadowsocks_stream.h"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

boost::system::error_code tamperedError() {
  return boost::system::errc::make_error_code(boost::system::errc::bad_message);
}

}  // namespace

ShadowsocksStream::ShadowsocksStream(asio::ip::tcp::socket socket, shadowsocks::Method method,
                                     std::span<const std::uint8_t> key)
    : tcp_(std::move(socket)), sealer_(method, key), opener_(method, key) {}

bool ShadowsocksStream::openBuffered(boost::system::error_code& ec) {
  for (;;) {
    if (!opener_.pending().empty()) return true;
    const auto status = opener_.decode();
    if (status == shadowsocks::Opener::Status::NeedMore) return false;
    if (status == shadowsocks::Opener::Status::Error) {
      // Nothing of a forged or corrupted stream goes on, and the peer hears no more.
      ec = tamperedError();
      tcp_.close();
      return false;
    }
  }
}

asio::awaitable<void> ShadowsocksStream::waitReadable(boost::system::error_code& ec) {
  ec = {};
  if (openBuffered(ec) || ec) co_return;
  // About to wait for the server: neither direction's cipher context is needed meanwhile
  // (a write seals before it suspends, and keys a context again when it comes).
  opener_.settle();
  sealer_.rest();
  co_await tcp_.waitReadable(ec);
}

void ShadowsocksStream::markCut(boost::system::error_code& ec) const {
  if (ec == asio::error::eof && opener_.midChunk()) ec = asio::error::connection_reset;
}

std::size_t ShadowsocksStream::handOver(asio::mutable_buffer buffer) {
  // Hand over as many opened chunks as fit, without waiting for the socket again.
  auto* out = static_cast<std::uint8_t*>(buffer.data());
  std::size_t delivered = 0;
  while (delivered < buffer.size()) {
    const auto pending = opener_.pending();
    const std::size_t n = std::min(pending.size(), buffer.size() - delivered);
    std::memcpy(out + delivered, pending.data(), n);
    opener_.consume(n);
    delivered += n;
    boost::system::error_code later;
    // A broken chunk after good ones surfaces on the next read.
    if (!openBuffered(later)) break;
  }
  return delivered;
}

asio::awaitable<std::size_t> ShadowsocksStream::readSome(asio::mutable_buffer buffer,
                                                         boost::system::error_code& ec) {
  ec = {};
  if (buffer.size() == 0) co_return 0;
  while (!openBuffered(ec)) {
    if (ec) co_return 0;
    const auto space = opener_.space();
    const std::size_t n = co_await tcp_.readSome(asio::buffer(space.data(), space.size()), ec);
    if (ec) {
      markCut(ec);
      co_return 0;
    }
    opener_.commit(n);
  }
  co_return handOver(buffer);
}

std::size_t ShadowsocksStream::readReady(asio::mutable_buffer buffer,
                                         boost::system::error_code& ec) {
  ec = {};
  if (buffer.size() == 0) return 0;
  while (!openBuffered(ec)) {
    if (ec) return 0;
    const auto space = opener_.space();
    const std::size_t n = tcp_.readReady(asio::buffer(space.data(), space.size()), ec);
    if (ec) {
      markCut(ec);
      return 0;
    }
    opener_.commit(n);
  }
  return handOver(buffer);
}

asio::awaitable<void> ShadowsocksStream::writeAll(asio::const_buffer buffer,
                                                  boost::system::error_code& ec) {
  const std::size_t size = sealer_.sealedSize(buffer.size());
  auto sealed = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  sealer_.seal(std::span(static_cast<const std::uint8_t*>(buffer.data()), buffer.size()),
               sealed.get());
  co_await tcp_.writeAll(asio::buffer(sealed.get(), size), ec);
}

void ShadowsocksStream::shutdownSend() { tcp_.shutdownSend(); }

void ShadowsocksStream::close() { tcp_.close(); }

void ShadowsocksStream::reset() { tcp_.reset(); }

}  // namespace orvan::engine
