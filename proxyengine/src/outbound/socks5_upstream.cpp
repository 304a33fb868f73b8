#include "outbound/socks5_upstream.h"

#include "outbound/dial.h"
#include "outbound/handshake_io.h"
#include "protocol/socks5.h"
#include "relay/tcp_stream.h"

#include <array>

namespace orvan::engine {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

boost::system::error_code errorForReply(socks5::Reply reply) {
  switch (reply) {
    case socks5::Reply::ConnectionRefused:
      return asio::error::connection_refused;
    case socks5::Reply::TtlExpired:
      return asio::error::timed_out;
    case socks5::Reply::NetworkUnreachable:
      return asio::error::network_unreachable;
    case socks5::Reply::NotAllowed:
      return asio::error::access_denied;
    default:
      return asio::error::host_unreachable;
  }
}

asio::awaitable<void> authenticate(asio::ip::tcp::socket& socket,
                                   const Socks5ProxySettings& settings, Clock::time_point deadline,
                                   boost::system::error_code& ec) {
  const std::string& user = *settings.username;
  const std::string password = settings.password.value_or("");
  if (user.size() > 255 || password.size() > 255) {
    ec = asio::error::invalid_argument;
    co_return;
  }
  std::string message{0x01, static_cast<char>(user.size())};
  message += user;
  message.push_back(static_cast<char>(password.size()));
  message += password;
  co_await writeWithin(socket, asio::buffer(message), deadline, ec);
  if (ec) co_return;
  std::array<std::uint8_t, 2> status{};
  co_await readExactlyWithin(socket, asio::buffer(status), deadline, ec);
  if (!ec && status[1] != 0x00) ec = asio::error::access_denied;
}

}  // namespace

asio::awaitable<std::unique_ptr<Stream>> Socks5Upstream::open(const Target& target,
                                                              const DialOptions& options,
                                                              boost::system::error_code& ec) {
  const std::string address = socks5::encodeAddress(target);
  if (address.empty()) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  auto socket = co_await dialServer(settings_.server, settings_.port, options.connectTimeout,
                                    options.resolver, ec);
  if (ec) co_return nullptr;
  const auto deadline = Clock::now() + options.handshakeTimeout;

  const bool withPassword = settings_.username.has_value();
  std::string greeting{socks5::kVersion, 0x01, static_cast<char>(socks5::kMethodNoAuth)};
  if (withPassword)
    greeting = {socks5::kVersion, 0x02, socks5::kMethodNoAuth,
                static_cast<char>(socks5::kMethodUserPassword)};
  co_await writeWithin(socket, asio::buffer(greeting), deadline, ec);
  if (ec) co_return nullptr;

  std::array<std::uint8_t, 2> choice{};
  co_await readExactlyWithin(socket, asio::buffer(choice), deadline, ec);
  if (ec) co_return nullptr;
  if (choice[0] != socks5::kVersion) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  if (choice[1] == socks5::kMethodUserPassword && withPassword) {
    co_await authenticate(socket, settings_, deadline, ec);
    if (ec) co_return nullptr;
  } else if (choice[1] != socks5::kMethodNoAuth) {
    ec = asio::error::access_denied;
    co_return nullptr;
  }

  std::string request{socks5::kVersion, socks5::kCommandConnect, 0x00};
  request += address;
  co_await writeWithin(socket, asio::buffer(request), deadline, ec);
  if (ec) co_return nullptr;

  // The reply's length depends on its address type: read the fixed part, then the rest.
  std::array<std::uint8_t, 4 + 1 + 255 + 2> reply{};
  std::size_t have = 5;
  co_await readExactlyWithin(socket, asio::buffer(reply.data(), have), deadline, ec);
  if (ec) co_return nullptr;
  for (;;) {
    auto parsed = socks5::parseServerReply(std::span(reply.data(), have));
    if (parsed.status == socks5::ParseStatus::Malformed) {
      ec = asio::error::invalid_argument;
      co_return nullptr;
    }
    if (parsed.status == socks5::ParseStatus::Complete) {
      if (parsed.reply != socks5::Reply::Succeeded) {
        ec = errorForReply(parsed.reply);
        co_return nullptr;
      }
      break;
    }
    // Exactly the bytes still missing, so nothing of the tunnel is read here.
    std::size_t need = reply[3] == socks5::kAddressIPv4   ? 4 + 4 + 2
                       : reply[3] == socks5::kAddressIPv6 ? 4 + 16 + 2
                                                          : 4 + 1 + reply[4] + 2;
    co_await readExactlyWithin(socket, asio::buffer(reply.data() + have, need - have), deadline,
                               ec);
    if (ec) co_return nullptr;
    have = need;
  }
  co_return std::make_unique<TcpStream>(std::move(socket));
}

}  // namespace orvan::engine
