#include "inbound/http_answers.h"

#include <boost/asio/error.hpp>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

std::string errorResponse(int status, std::string_view reason, std::string_view text) {
  std::string body(text);
  body += "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string failureResponse(const boost::system::error_code& ec) {
  if (ec == asio::error::timed_out)
    return errorResponse(504, "Gateway Timeout", "The destination did not answer in time.");
  if (ec == asio::error::access_denied)
    return errorResponse(502, "Bad Gateway", "The upstream proxy refused the request.");
  return errorResponse(502, "Bad Gateway", "The destination cannot be reached: " + ec.message());
}

}  // namespace

const std::string kHttpBadRequest = errorResponse(400, "Bad Request", "Malformed proxy request.");
const std::string kHttpEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string kHttpInternalError =
    errorResponse(500, "Internal Server Error", "The proxy failed to handle this request.");

std::string httpRefusal(const DialedTarget& dialed) {
  switch (dialed.outcome) {
    case DialOutcome::AimsAtItself:
      return errorResponse(508, "Loop Detected", "The request is aimed at this proxy itself.");
    case DialOutcome::Rejected:
      return errorResponse(403, "Forbidden", "Blocked by a rule.");
    case DialOutcome::Failed:
    case DialOutcome::Opened:
      break;
  }
  return failureResponse(dialed.error);
}

}  // namespace orvan::engine
