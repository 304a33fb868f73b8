#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <array>
#include <cstdio>
#include <sstream>

namespace orvan::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

tcp::socket connectTo(asio::io_context& io, const std::string& hostPort) {
  auto colon = hostPort.rfind(':');
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address(hostPort.substr(0, colon)),
                  static_cast<unsigned short>(std::stoi(hostPort.substr(colon + 1)))});
  return socket;
}

HttpReply parseReply(const std::string& raw) {
  HttpReply reply;
  auto headEnd = raw.find("\r\n\r\n");
  if (raw.size() < 12 || headEnd == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers[name] = value;
  }
  reply.body = raw.substr(headEnd + 4);
  return reply;
}

}  // namespace

namespace {

std::string exchange(const std::string& hostPort, const std::string& bytes, int timeoutMs,
                     bool endSending) {
  asio::io_context io;
  auto socket = connectTo(io, hostPort);
  // A server may answer and close before it has read everything (a refused body).
  boost::system::error_code writeError;
  asio::write(socket, asio::buffer(bytes), writeError);
  if (endSending) socket.shutdown(tcp::socket::shutdown_send, writeError);
  std::string out;
  std::array<char, 16384> chunk{};
  for (;;) {
    pollfd fd{socket.native_handle(), POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) break;
    boost::system::error_code ec;
    std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    out.append(chunk.data(), n);
    if (ec) break;
  }
  return out;
}

}  // namespace

std::string rawExchange(const std::string& hostPort, const std::string& bytes, int timeoutMs) {
  return exchange(hostPort, bytes, timeoutMs, false);
}

std::string halfClosedExchange(const std::string& hostPort, const std::string& bytes,
                               int timeoutMs) {
  return exchange(hostPort, bytes, timeoutMs, true);
}

HttpReply httpRequest(const std::string& hostPort, const std::string& method,
                      const std::string& target, const std::string& body,
                      std::optional<std::string> rawHost, const std::string& extraHeaders,
                      int patienceMs) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  const std::string host = rawHost.value_or(hostPort);
  if (!host.empty()) request += "Host: " + host + "\r\n";
  request += extraHeaders;
  request += "Connection: close\r\n";
  if (!body.empty() || method == "PUT" || method == "POST")
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  return parseReply(rawExchange(hostPort, request, patienceMs));
}

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 65536> chunk{};
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace orvan::test
