/*
 * Checks nesting depth before the library parses anything, so both parse functions turn away a
 * deep document without building a value. Printing replaces invalid UTF-8 instead of throwing, and
 * lookups report a missing key or wrong type as null or nullopt.
 */
#include "common/json.h"

namespace pf {

bool jsonNestingExceeds(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // An escaped character never ends the string: in "a\"[" the second quote is skipped, so the
      // bracket after it is still text and adds no depth.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<Json> parseJson(std::string_view text) {
  if (jsonNestingExceeds(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<Json> parseJsonExplained(std::string_view text) {
  if (jsonNestingExceeds(text)) return fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // What follows the library's "[json.exception.parse_error.101] " tag is for people.
    std::string what = e.what();
    auto tag = what.find("] ");
    return fail(tag == std::string::npos ? what : what.substr(tag + 2));
  }
}

std::string compactJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string prettyJson(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string jsonQuote(std::string_view text) { return compactJson(Json(std::string(text))); }

// The result points into `object`, so it is valid only while that object lives and the member
// stays in place.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace pf
