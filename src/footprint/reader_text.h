// Small text helpers shared by the text-format footprint readers.
#pragma once
#include "common/utf8.h"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace pf {

// A whole-text decimal floating-point number: optional sign, digits with an
// optional fraction, optional exponent; "inf", "infinity" and "nan" in any
// letter case. No surrounding blanks. Overflow gives +-inf, underflow 0.
std::optional<double> parseDecimal(std::string_view text);

// `text` without every leading and trailing double quote.
std::string_view trimQuotes(std::string_view text);

// The text of an S-expression atom: a quoted token loses its quotes and its
// escapes are decoded (\" \\ \n \t \r; any other backslash stays as written);
// a bare token is returned as it is.
std::string unquoteSExpr(std::string_view token);


// The file's bytes when they are valid UTF-8; otherwise the system's
// description of why it could not be read.
Result<std::string> readUtf8File(const std::filesystem::path& path);

}  // namespace pf
