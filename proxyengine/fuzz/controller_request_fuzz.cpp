// Arbitrary bytes as one request to the controller, handled by an engine that serves
// nothing: a request is answered (never thrown out of), and every JSON answer is valid.
#include "controller/routes.h"
#include "runtime/engine.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>

using namespace orvan::engine;
namespace asio = boost::asio;
namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(8 * 1024 * 1024);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;

  Engine engine;
  asio::io_context io;
  const std::vector<std::string> ownHosts{"127.0.0.1:9090", "localhost:9090"};
  std::optional<ControllerResponse> answer;
  asio::co_spawn(io, handleControllerRequest(engine, parser.get(), ownHosts),
                 [&](std::exception_ptr failure, ControllerResponse response) {
                   if (failure) std::abort();
                   answer = std::move(response);
                 });
  io.run();
  if (!answer) std::abort();
  const auto type = answer->find(http::field::content_type);
  if (type != answer->end() && type->value() == "application/json" &&
      nlohmann::json::parse(answer->body(), nullptr, false).is_discarded())
    std::abort();
  return 0;
}
