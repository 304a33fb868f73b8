#include "https_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>

namespace orvan::demo::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;

Reply httpsExchange(unsigned short port, const std::filesystem::path& caFile, http::verb method,
                    const std::string& target, const std::string& body, const Headers& headers) {
  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(caFile.string());
  tls.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> stream(io, tls);
  X509_VERIFY_PARAM* param = SSL_get0_param(stream.native_handle());
  if (X509_VERIFY_PARAM_set1_ip_asc(param, "127.0.0.1") != 1)
    throw std::runtime_error("cannot ask for the address check");

  stream.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  // A backend that never answers fails the test instead of hanging it.
  const timeval limit{20, 0};
  ::setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  stream.handshake(ssl::stream_base::client);

  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.set(name, value);
  // A POST always gets a body, so prepare_payload writes Content-Length 0 when it is empty; other
  // methods get a body only when it is non-empty.
  if (!body.empty() || method == http::verb::post) request.body() = body;
  request.prepare_payload();
  boost::system::error_code ec;
  // A write error goes unchecked here; the outcome is judged by the read alone.
  http::write(stream, request, ec);

  Reply reply;
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default body limit to 64 MiB so large answers still parse.
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buffer, parser, ec);
  if (ec) return reply;
  const auto& response = parser.get();
  reply.answered = true;
  reply.status = response.result_int();
  reply.contentType = std::string(response[http::field::content_type]);
  reply.body = response.body();
  // The shutdown result lands in ec and is ignored, since the reply is already complete.
  stream.shutdown(ec);
  return reply;
}

}  // namespace orvan::demo::test
