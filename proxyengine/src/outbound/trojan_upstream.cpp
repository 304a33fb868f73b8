#include "outbound/trojan_upstream.h"

#include "outbound/dial.h"
#include "outbound/tls_stream.h"
#include "protocol/socks5.h"
#include "relay/first_write_stream.h"

#include <openssl/evp.h>

#include <array>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

constexpr char kCommandConnect = 0x01;

TlsClientSettings tlsSettings(const TrojanProxySettings& settings) {
  return {settings.sni.empty() ? settings.server : settings.sni, settings.ca, settings.alpn};
}

}  // namespace

std::string trojanPasswordHash(std::string_view password) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(password.data(), password.size(), digest.data(), &size, EVP_sha224(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

std::string trojanRequest(std::string_view passwordHash, const Target& target) {
  const std::string address = socks5::encodeAddress(target);
  if (address.empty()) return {};
  std::string request;
  request.reserve(passwordHash.size() + 2 + 1 + address.size() + 2);
  request += passwordHash;
  request += "\r\n";
  request.push_back(kCommandConnect);
  request += address;
  request += "\r\n";
  return request;
}

TrojanUpstream::TrojanUpstream(TrojanProxySettings settings)
    : settings_(std::move(settings)),
      passwordHash_(trojanPasswordHash(settings_.password)),
      tls_(std::make_shared<TlsClientContext>(tlsSettings(settings_))) {}

asio::awaitable<std::unique_ptr<Stream>> TrojanUpstream::open(const Target& target,
                                                              const DialOptions& options,
                                                              boost::system::error_code& ec) {
  std::string request = trojanRequest(passwordHash_, target);
  if (request.empty()) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  if (tls_->error()) {
    ec = tls_->error();
    co_return nullptr;
  }
  auto socket = co_await dialServer(settings_.server, settings_.port, options.connectTimeout,
                                    options.resolver, ec);
  if (ec) co_return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + options.handshakeTimeout;
  const auto executor = socket.get_executor();
  auto stream = std::make_unique<TlsStream>(tls_, std::move(socket));
  co_await stream->handshake(deadline, ec);
  if (ec) {
    stream->close();
    co_return nullptr;
  }
  // The request rides in one record with the client's first bytes.
  co_return std::make_unique<FirstWriteStream>(std::move(stream), std::move(request),
                                               TlsStream::kRecordPayload, executor);
}

}  // namespace orvan::engine
