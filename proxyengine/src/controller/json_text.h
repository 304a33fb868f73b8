// Every JSON text the controller writes. Names and messages may hold bytes that are not
// UTF-8 (a name a client sent, a path it asked for); they are written with U+FFFD in their
// place, so writing an answer can never fail.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvan::engine {

inline std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvan::engine
