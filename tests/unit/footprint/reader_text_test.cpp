/*
 * Checks the text helpers under the footprint readers: decimal parsing into an optional double,
 * unquoting of S-expression tokens and strict UTF-8 validation. Tables and lists of inputs go
 * straight into each function, and the text in question is streamed into the failure message so a
 * bad row can be found.
 */
#include "footprint/reader_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pf {
namespace {

TEST(ParseDecimal, AcceptsDecimalFloatsAndNamedSpecials) {
  const std::vector<std::pair<std::string, double>> ok = {
      {"0", 0},        {"-2.475", -2.475}, {"+1.5", 1.5}, {".5", 0.5},    {"1.", 1},
      {"1e3", 1000},   {"2.5E-1", 0.25},   {"1e+2", 100}, {"007", 7},     {"1e-400", 0},
  };
  for (const auto& [text, want] : ok) {
    auto v = parseDecimal(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(*v, want) << text;
  }
  // -0 compares equal to 0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(*parseDecimal("-0")));
  // Overflow is accepted as infinity, as 1e400 shows, while underflow such as 1e-400 above becomes
  // 0.
  for (std::string text : {"inf", "-INF", "Infinity", "1e400", "-1e999"}) {
    auto v = parseDecimal(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_TRUE(std::isinf(*v)) << text;
  }
  EXPECT_LT(*parseDecimal("-1e400"), 0);
  for (std::string text : {"nan", "NaN", "-nan"}) {
    auto v = parseDecimal(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_TRUE(std::isnan(*v)) << text;
  }
}

TEST(ParseDecimal, RejectsEverythingElse) {
  for (std::string text : {"", "-", ".", "e5", "1e", "1e+", "0x10", "1,5", " 1", "1 ", "\"1\"",
                           "nan(1)", "infin", "1.2.3", "--1", "+-1", "R90", "1_000"}) {
    EXPECT_FALSE(parseDecimal(text).has_value()) << text;
  }
}

// Escapes decode left to right: after 300, a doubled backslash gives one backslash and the
// backslash-quote after it gives a plain quote.
TEST(UnquoteSExpr, DropsQuotesAndDecodesKicadEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"F.Cu", "F.Cu"},
      {"\"F.Cu\"", "F.Cu"},
      {"\"\"", ""},
      {"\".150\\\" Body\"", ".150\" Body"},
      {"\"0.8\\\\\"", "0.8\\"},
      {"\"300\\\\\\\" Wide\"", "300\\\" Wide"},
      {"\"a\\nb\\tc\"", "a\nb\tc"},
      {"\"3dshapes\\\\LED.wrl\"", "3dshapes\\LED.wrl"},
      {"\"CASE \\x92\"", "CASE \\x92"},  // not an escape KiCad writes: kept
      {"\"unterminated", "unterminated"},
      {"\"ends in a backslash\\", "ends in a backslash\\"},
  };
  for (const auto& [token, text] : cases) EXPECT_EQ(unquoteSExpr(token), text) << token;
}

TEST(Utf8, ValidatesStrictly) {
  EXPECT_TRUE(isValidUtf8("plain (ascii) \"text\""));
  EXPECT_TRUE(isValidUtf8("\u00e9\u2009\u3000\U0001F600"));
  // In order: two cut-short sequences, two overlong forms, a surrogate, a value above U+10FFFF, a
  // lone continuation byte and a byte UTF-8 never uses.
  for (std::string bad : {"\xe9", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\x80", "a\xff"}) {
    EXPECT_FALSE(isValidUtf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace pf
