#include "controller/connection_listing.h"

#include <ctime>

namespace orvan::engine {

namespace {

std::string isoTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

nlohmann::json describeConnection(const ConnectionRecord& record) {
  return {{"id", std::to_string(record.id)},
          {"inbound", record.inbound},
          {"network", record.network},
          {"target", record.target.authority()},
          {"host", record.target.host},
          {"port", record.target.port},
          {"rule", record.rule},
          {"chain", record.chain},
          {"upload", record.upload.load()},
          {"download", record.download.load()},
          {"start", isoTime(record.start)}};
}

}  // namespace orvan::engine
