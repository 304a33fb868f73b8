// The HTTP messages the parts of the backend hand each other, and how answers are made.
#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvan::demo {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// JSON text as the backend writes it: UTF-8 as it is, bytes that are not UTF-8 (which only
// a request body can bring) replaced rather than failing the answer.
std::string jsonText(const nlohmann::ordered_json& json);

Response jsonResponse(const Request& request, unsigned status, const nlohmann::ordered_json& body);
Response textResponse(const Request& request, unsigned status, std::string body,
                      std::string_view contentType = "text/plain; charset=utf-8");
// 405 naming the one method the path takes.
Response methodNotAllowed(const Request& request, std::string_view allowed);

// The request target without its query.
std::string_view pathOf(const Request& request);

// A header's value, or nothing when the request does not carry it.
std::optional<std::string> headerOf(const Request& request, boost::beast::http::field field);
std::optional<std::string> headerOf(const Request& request, std::string_view name);

}  // namespace orvan::demo
