/*
 * Records each request a listener receives as one JSON entry in a bounded queue, and hands the
 * queue back to a test as a JSON array.
 */
#include "request_log.h"

namespace orvan::demo {

namespace http = boost::beast::http;
using nlohmann::ordered_json;

namespace {

ordered_json headerValue(const Request& request, http::field field) {
  const auto value = headerOf(request, field);
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

void RequestLog::record(const Request& request) {
  // At the cap the oldest entry goes first, so the log never holds more than kMostEntries.
  if (entries_.size() == kMostEntries) entries_.pop_front();
  // The path keeps the query. The body is stored as a JSON string, not parsed, so its member order
  // and spacing survive.
  entries_.push_back({{"method", std::string(request.method_string())},
                      {"path", std::string(request.target())},
                      {"authorization", headerValue(request, http::field::authorization)},
                      {"accept_language", headerValue(request, http::field::accept_language)},
                      {"content_type", headerValue(request, http::field::content_type)},
                      {"body", request.body()}});
}

ordered_json RequestLog::entries() const {
  ordered_json list = ordered_json::array();
  // Copies each entry; the log itself is left as it is.
  for (const auto& entry : entries_) list.push_back(entry);
  return list;
}

}  // namespace orvan::demo
