// JSON conventions: nlohmann::json keeps object keys in a std::map, so every
// object is written in ascending byte order of its keys. Compact text for
// answers, two-space indentation without a trailing newline for files.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pf {

using Json = nlohmann::json;

// One JSON value; trailing space/tab/CR/LF is allowed, anything else or any
// parse error gives nullopt. Never throws.
std::optional<Json> parseJson(std::string_view text);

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
