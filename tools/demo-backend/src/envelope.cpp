/*
 * Turns Problem values into response bodies. Each problem has a fixed numeric code plus an English
 * and a Chinese message, and failure fills the chosen message with a detail. success wraps data
 * with code 0, and languageOf picks the language from the first entry of Accept-Language.
 */
#include "envelope.h"

#include <array>
#include <cctype>

namespace orvan::demo {

namespace {

struct Wording {
  Problem problem;
  int code;
  std::string_view english;
  std::string_view chinese;  // "{}" marks where the detail goes in both
};

// wordingOf searches this table from the start, so the first entry is also the fallback for any
// problem that is not listed.
constexpr std::array kWordings{
    Wording{Problem::RegisterAgain, 1001, "Please register this device again.", "请重新注册设备。"},
    Wording{Problem::MalformedBody, 2001, "The request body is not a JSON object.",
            "请求内容不是有效的 JSON 对象。"},
    Wording{Problem::MissingMember, 2002,
            "The request lacks the member \"{}\" or it has the wrong type.",
            "请求缺少字段“{}”或字段类型错误。"},
    Wording{Problem::BadSignature, 2003, "The device signature is not valid.", "设备签名无效。"},
    Wording{Problem::NoDeviceId, 2004, "The device identifier is empty.", "设备标识为空。"},
    Wording{Problem::UnsupportedPlatform, 2005, "This platform is not supported.",
            "不支持该平台。"},
    Wording{Problem::UnknownType, 2006, "Unknown registration type.", "未知的注册类型。"},
    Wording{Problem::WrongCredentials, 2007, "Wrong username or password.", "用户名或密码错误。"},
    Wording{Problem::EmptyPassword, 2008, "The new password must not be empty.",
            "新密码不能为空。"},
    Wording{Problem::UnknownArea, 2009, "There is no service in this area.", "该地区暂无服务。"},
    Wording{Problem::NoNotice, 2010, "There is no notice.", "暂无公告。"},
};

const Wording& wordingOf(Problem problem) {
  for (const auto& wording : kWordings)
    if (wording.problem == problem) return wording;
  // A problem missing from the table gets the first entry, with code 1001.
  return kWordings.front();
}

std::string fill(std::string_view text, std::string_view detail) {
  std::string out(text);
  // Only the first "{}" is replaced, and an empty detail simply removes it; texts without a marker
  // ignore the detail. For example, MissingMember with detail "username" gives: The request lacks
  // the member "username" or it has the wrong type.
  if (const auto blank = out.find("{}"); blank != std::string::npos) out.replace(blank, 2, detail);
  return out;
}

}  // namespace

int codeOf(Problem problem) { return wordingOf(problem).code; }

Language languageOf(const Request& request) {
  const auto header = headerOf(request, boost::beast::http::field::accept_language);
  if (!header) return Language::English;
  std::string_view first = *header;
  // Only the first language range counts and its q-value is dropped. So "zh-CN,en;q=0.9" gives
  // "zh-CN" and Chinese, while "en, zh" gives English.
  first = first.substr(0, first.find_first_of(",;"));
  while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
  // The check on the third character rejects longer tags such as "zhx", while "zh", "zh-TW" and
  // "ZH_cn" count as Chinese.
  const bool chinese = first.size() >= 2 &&
                       std::tolower(static_cast<unsigned char>(first[0])) == 'z' &&
                       std::tolower(static_cast<unsigned char>(first[1])) == 'h' &&
                       (first.size() == 2 || first[2] == '-' || first[2] == '_');
  return chinese ? Language::Chinese : Language::English;
}

nlohmann::ordered_json success(nlohmann::ordered_json data) {
  return {{"code", 0}, {"data", std::move(data)}};
}

nlohmann::ordered_json failure(Problem problem, Language language, std::string_view detail) {
  const Wording& wording = wordingOf(problem);
  // A failure always carries an empty object as data.
  return {
      {"code", wording.code},
      {"message", fill(language == Language::Chinese ? wording.chinese : wording.english, detail)},
      {"data", nlohmann::ordered_json::object()}};
}

}  // namespace orvan::demo
