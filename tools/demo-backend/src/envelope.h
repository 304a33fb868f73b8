// The API's answer envelope {"code", "message", "msg_url", "data"}, its codes and the
// wording of its messages in the caller's language.
#pragma once

#include "http_types.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace orvan::demo {

// Each problem the API reports, with a code of its own (see codeOf).
enum class Problem {
  RegisterAgain,        // 1001: unknown, expired or replaced token
  MalformedBody,        // the body is not a JSON object
  MissingMember,        // a member is missing or of the wrong type
  BadSignature,         // /app/init signature does not match
  NoDeviceId,           // empty device_uuid
  UnsupportedPlatform,  // device_os is not the client's platform
  UnknownType,          // /app/init type other than 0, 1, 2
  WrongCredentials,     // login: unknown user or wrong password
  EmptyPassword,        // modify_password with an empty password
  UnknownArea,          // no service for the area (and no "*")
  NoNotice,             // /app/sec/notice while none is configured
};

enum class Language { English, Chinese };

int codeOf(Problem problem);

// Chinese when the first language the caller names is Chinese ("zh", "zh-CN", ...).
Language languageOf(const Request& request);

nlohmann::ordered_json success(nlohmann::ordered_json data);
// `detail` fills the message's blank (the member a MissingMember names).
nlohmann::ordered_json failure(Problem problem, Language language, std::string_view detail = {});

}  // namespace orvan::demo
