// JSON conventions: nlohmann::json keeps object keys in a std::map, so every
// object is written in ascending byte order of its keys. Compact text for
// answers, two-space indentation without a trailing newline for files.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace pf {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects a parsed value may have. Copying,
// comparing or printing a value recurses once per level, so a hostile
// document nested far deeper would overflow the stack.
inline constexpr size_t kMaxJsonDepth = 512;

// One JSON value; trailing space/tab/CR/LF is allowed, anything else, any
// parse error or nesting deeper than kMaxJsonDepth gives nullopt. Never throws.
std::optional<Json> parseJson(std::string_view text);
// The same, with the reason when it fails: "parse error at line 3, column 1: …".
Result<Json> parseJsonExplained(std::string_view text);

// True when the text opens more than `limit` arrays/objects at once (strings
// are skipped); a cheap scan that runs before any value is built.
bool jsonNestingExceeds(std::string_view text, size_t limit = kMaxJsonDepth);

// Compact text; invalid UTF-8 in strings is replaced, never thrown.
std::string compactJson(const Json& value);
// Two-space indentation, no trailing newline.
std::string prettyJson(const Json& value);

// A JSON string literal for `text`, quotes included (for code snippets).
std::string jsonQuote(std::string_view text);

// Typed member access that never throws.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> stringMember(const Json& object, std::string_view key);

}  // namespace pf
