#include "outbound/http_upstream.h"

#include "outbound/dial.h"
#include "outbound/handshake_io.h"
#include "protocol/host_name.h"
#include "relay/prefixed_stream.h"
#include "relay/tcp_stream.h"

#include <openssl/evp.h>

#include <charconv>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxReplyHead = 16 * 1024;

std::string base64(std::string_view text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// "HTTP/1.1 200 Connection established" -> 200; 0 when the line is not a status line.
int statusOf(std::string_view head) {
  if (!head.starts_with("HTTP/1.")) return 0;
  auto space = head.find(' ');
  if (space == std::string_view::npos || head.size() < space + 4) return 0;
  int status = 0;
  auto [end, error] = std::from_chars(head.data() + space + 1, head.data() + space + 4, status);
  if (error != std::errc() || end != head.data() + space + 4) return 0;
  return status;
}

boost::system::error_code errorForStatus(int status) {
  if (status == 401 || status == 403 || status == 407) return asio::error::access_denied;
  if (status == 504) return asio::error::timed_out;
  if (status == 0) return asio::error::invalid_argument;
  return asio::error::host_unreachable;
}

}  // namespace

std::string HttpUpstream::connectRequest(const Target& target) const {
  const std::string authority = target.authority();
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (settings_.username) {
    request += "Proxy-Authorization: Basic " +
               base64(*settings_.username + ":" + settings_.password.value_or("")) + "\r\n";
  }
  request += "\r\n";
  return request;
}

asio::awaitable<std::unique_ptr<Stream>> HttpUpstream::open(const Target& target,
                                                            const DialOptions& options,
                                                            boost::system::error_code& ec) {
  // The host goes into the request line: whatever reaches here must not add a line.
  if (!isAcceptableHost(target.host)) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  auto socket = co_await dialServer(settings_.server, settings_.port, options.connectTimeout,
                                    options.resolver, ec);
  if (ec) co_return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + options.handshakeTimeout;

  const std::string request = connectRequest(target);
  co_await writeWithin(socket, asio::buffer(request), deadline, ec);
  if (ec) co_return nullptr;

  std::string buffer;
  std::size_t headSize =
      co_await readUntilWithin(socket, buffer, "\r\n\r\n", kMaxReplyHead, deadline, ec);
  if (ec) co_return nullptr;
  const int status = statusOf(buffer);
  if (status < 200 || status > 299) {
    ec = errorForStatus(status);
    co_return nullptr;
  }
  // Anything after the reply head already belongs to the tunnel.
  std::string early = buffer.substr(headSize);
  co_return withPrefix(std::move(early), std::make_unique<TcpStream>(std::move(socket)));
}

}  // namespace orvan::engine
