/*
 * Turns a control request's JSON into a Fault and keeps the faults one listener has switched on.
 * parseFault checks path, mode and times first, then reads only the members the chosen mode uses.
 * Any failure leaves a message in `error` and returns nothing. FaultTable holds at most one fault
 * per path. take prefers the fault for the exact path over the "*" one and counts the request
 * against it, dropping the fault when its count runs out.
 */
#include "faults.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orvan::demo {

using nlohmann::ordered_json;

namespace {

// The words accepted for "mode". The error text in parseFault lists the same five by hand, so both
// must change together.
constexpr std::array<std::pair<std::string_view, FaultMode>, 5> kModes{{
    {"slow", FaultMode::Slow},
    {"status", FaultMode::Status},
    {"close", FaultMode::Close},
    {"text", FaultMode::Text},
    {"code", FaultMode::Code},
}};

// Ten minutes in milliseconds: the largest delay_ms a slow fault takes.
constexpr long long kLongestDelayMs = 10 * 60 * 1000;

// The whole number in `member` within [low, high], `fallback` when absent.
std::optional<long long> wholeNumber(const ordered_json& json, const char* member, long long low,
                                     long long high, std::optional<long long> fallback,
                                     std::string& error) {
  const auto found = json.find(member);
  // When the member is absent and there is a fallback, the fallback is returned and `error` is
  // left untouched; for example a missing "times" gives -1.
  if (found == json.end()) {
    if (!fallback) error = std::string("\"") + member + "\" is required";
    return fallback;
  }
  // Both bounds are inclusive. A number with a fraction, such as 2.5, fails is_number_integer and
  // gets the range message too.
  if (!found->is_number_integer() || found->get<long long>() < low ||
      found->get<long long>() > high) {
    error = std::string("\"") + member + "\" must be a whole number from " + std::to_string(low) +
            " to " + std::to_string(high);
    return std::nullopt;
  }
  return found->get<long long>();
}

// An absent member succeeds and leaves `out` as it was; only a present member that is not a string
// fails.
bool optionalText(const ordered_json& json, const char* member, std::optional<std::string>& out,
                  std::string& error) {
  const auto found = json.find(member);
  if (found == json.end()) return true;
  if (!found->is_string()) {
    error = std::string("\"") + member + "\" must be a text";
    return false;
  }
  out = found->get<std::string>();
  return true;
}

}  // namespace

std::optional<Fault> parseFault(const ordered_json& json, std::string& error) {
  if (!json.is_object()) {
    error = "the fault must be a JSON object";
    return std::nullopt;
  }
  Fault fault;
  const auto path = json.find("path");
  // A path must be "*" or start with "/". take compares it with a request path whose query was
  // already cut off, so it has to be given without one.
  if (path == json.end() || !path->is_string() ||
      (*path != "*" && !path->get<std::string>().starts_with("/"))) {
    error = "\"path\" must be a request path (\"/app/init\") or \"*\"";
    return std::nullopt;
  }
  fault.path = path->get<std::string>();

  const auto mode = json.find("mode");
  // A missing or non-string "mode" matches no entry, so it ends in the same error as an unknown
  // word.
  const auto known = std::find_if(kModes.begin(), kModes.end(), [&](const auto& entry) {
    return mode != json.end() && mode->is_string() && *mode == entry.first;
  });
  if (known == kModes.end()) {
    error = "\"mode\" must be one of slow, status, close, text, code";
    return std::nullopt;
  }
  fault.mode = known->second;

  // The range starts at -1, so no other negative value gets through. Zero is in range and is
  // refused separately below.
  const auto times = wholeNumber(json, "times", -1, 1'000'000, -1, error);
  if (!times) return std::nullopt;
  if (*times == 0) {
    error = "\"times\" must be -1 (until cleared) or at least 1";
    return std::nullopt;
  }
  fault.times = static_cast<int>(*times);

  // Close and Text read no further members. Members that belong to another mode are ignored.
  switch (fault.mode) {
    case FaultMode::Slow: {
      const auto delay = wholeNumber(json, "delay_ms", 0, kLongestDelayMs, 1000, error);
      if (!delay) return std::nullopt;
      fault.delay = std::chrono::milliseconds(*delay);
      break;
    }
    case FaultMode::Status: {
      const auto status = wholeNumber(json, "status", 200, 599, 500, error);
      if (!status) return std::nullopt;
      fault.status = static_cast<unsigned>(*status);
      break;
    }
    case FaultMode::Code: {
      // The range is symmetric and stops one short of the lowest int, so the cast to int cannot
      // overflow.
      const auto code =
          wholeNumber(json, "code", -2'147'483'647, 2'147'483'647, std::nullopt, error);
      if (!code) return std::nullopt;
      fault.code = static_cast<int>(*code);
      // message is checked before msg_url, and the first failure is the one reported.
      if (!optionalText(json, "message", fault.message, error) ||
          !optionalText(json, "msg_url", fault.msgUrl, error))
        return std::nullopt;
      break;
    }
    case FaultMode::Close:
    case FaultMode::Text:
      break;
  }
  return fault;
}

void FaultTable::set(Fault fault) {
  // Removing first keeps one fault per path. The new fault goes to the end, which does not matter
  // because take searches by path.
  std::erase_if(faults_, [&](const Fault& old) { return old.path == fault.path; });
  faults_.push_back(std::move(fault));
}

std::optional<Fault> FaultTable::take(std::string_view path) {
  auto found = std::find_if(faults_.begin(), faults_.end(),
                            [&](const Fault& fault) { return fault.path == path; });
  if (found == faults_.end())
    found = std::find_if(faults_.begin(), faults_.end(),
                         [](const Fault& fault) { return fault.path == "*"; });
  if (found == faults_.end()) return std::nullopt;
  // The copy is made before the count drops. With times 2, the first request gets a fault showing
  // 2 and leaves 1 stored; the second gets 1 and the entry is erased. A fault with times -1 is
  // never counted down.
  Fault fault = *found;
  if (found->times > 0 && --found->times == 0) faults_.erase(found);
  return fault;
}

}  // namespace orvan::demo
