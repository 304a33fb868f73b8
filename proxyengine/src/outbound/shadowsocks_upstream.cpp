#include "outbound/shadowsocks_upstream.h"

#include "outbound/dial.h"
#include "outbound/shadowsocks_stream.h"
#include "protocol/socks5.h"

namespace orvan::engine {

namespace asio = boost::asio;

ShadowsocksUpstream::ShadowsocksUpstream(ShadowsocksProxySettings settings)
    : settings_(std::move(settings)), method_(shadowsocks::methodNamed(settings_.cipher)) {
  // The password's key is the same for every connection; only the salts change.
  if (method_) key_ = shadowsocks::deriveKey(settings_.password, shadowsocks::keySize(*method_));
}

asio::awaitable<std::unique_ptr<Stream>> ShadowsocksUpstream::open(const Target& target,
                                                                   const DialOptions& options,
                                                                   boost::system::error_code& ec) {
  const std::string address = socks5::encodeAddress(target);
  if (address.empty() || !method_) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  auto socket =
      co_await dialTcp(settings_.server, settings_.port, std::nullopt, options.connectTimeout, ec);
  if (ec) co_return nullptr;
  auto stream = std::make_unique<ShadowsocksStream>(std::move(socket), *method_, key_);
  // The server answers nothing until data comes back from the target, so the target goes
  // out now: a protocol where the target speaks first must not wait for the client. It is
  // a few dozen bytes on a fresh connection, which the kernel takes without blocking.
  co_await stream->writeAll(asio::buffer(address), ec);
  if (ec) co_return nullptr;
  co_return stream;
}

}  // namespace orvan::engine
