// The controller's calls, apart from the transport, so they can be driven directly.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

namespace orvan::engine {

class Engine;

using ControllerRequest = boost::beast::http::request<boost::beast::http::string_body>;
using ControllerResponse = boost::beast::http::response<boost::beast::http::string_body>;

// `ownHosts` are the Host values that name this controller ("127.0.0.1:9090",
// "localhost:9090").
boost::asio::awaitable<ControllerResponse> handleControllerRequest(
    Engine& engine, const ControllerRequest& request, const std::vector<std::string>& ownHosts);

ControllerResponse jsonResponse(unsigned status, const std::string& body, unsigned version,
                                bool keepAlive);
ControllerResponse messageResponse(unsigned status, const std::string& message, unsigned version,
                                   bool keepAlive);

}  // namespace orvan::engine
