/*
 * Converts raw token text from footprint files into numbers and strings, and loads whole files as
 * checked UTF-8. The number parser validates the grammar by hand before it lets the standard
 * library compute the value, so the accepted forms do not depend on library extras. The functions
 * share no state and report bad input through an empty optional or a failed result.
 */
#include "footprint/reader_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/files.h"

namespace pf {

namespace {

// `lowerB` must already be in lower case, since only `a` is folded. The folding covers A to Z and
// ignores the locale.
bool equalsNoCase(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerB[i]) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    // The sign is taken off here and put back at the end, because `from_chars` does not accept a
    // leading plus.
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equalsNoCase(body, "inf") || equalsNoCase(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equalsNoCase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Check the grammar ourselves: from_chars alone would also take "nan(...)".
  size_t i = 0, digits = 0;
  while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isDigit(body[i])) ++i, ++digits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and an empty
  // text do not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < body.size() && isDigit(body[i])) ++i, ++expDigits;
    // An exponent mark must be followed by digits, so "1e" and "1e+" are refused rather than read
    // as 1.
    if (expDigits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // strtod rounds out-of-range values to HUGE_VAL or towards zero.
    std::string copy(body);
    // `from_chars` leaves `value` untouched when out of range, so it would stay 0 even for
    // "1e999"; `strtod` gives infinity there and 0 for "1e-999". It needs a terminated string,
    // hence the copy.
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string_view trimQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::string unquoteSExpr(std::string_view token) {
  if (token.empty() || token.front() != '"') return std::string(token);
  std::string out;
  out.reserve(token.size());
  for (size_t i = 1; i < token.size(); ++i) {
    char c = token[i];
    if (c == '"') break;  // the closing quote; the tokenizer ends the token here
    // A backslash as the very last character has nothing to escape and is kept, which also keeps
    // the read of the next character inside the token.
    if (c != '\\' || i + 1 == token.size()) {
      out += c;
      continue;
    }
    char next = token[++i];
    switch (next) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '"': case '\\': out += next; break;
      default:  // an escape KiCad does not write stays as written
        out += '\\';
        out += next;
    }
  }
  return out;
}

Result<std::string> readUtf8File(const std::filesystem::path& path) {
  auto bytes = readChipFile(path);
  if (!bytes) return bytes;
  if (!isValidUtf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace pf
