/*
 * Covers the two stages from text to tree. tokenizeSExpr splits text into tokens that still carry
 * their quotes and backslashes, and parseSExpr builds an SExprTree from the first expression among
 * them. The trees are rendered back to text, so a whole shape is compared as one string.
 */
#include "footprint/sexpr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pf {
namespace {

struct TokenCase {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
};

TEST(TokenizeSExpr, SplitsAsDocumented) {
  const std::vector<TokenCase> cases = {
      {"parens and atoms", "(a  b)\n", {"(", "a", "b", ")"}},
      {"quotes split bare atoms", "ab\"cd\"ef", {"ab", "\"cd\"", "ef"}},
      {"quoted text keeps parens and blanks", "(\"a (b) c\")", {"(", "\"a (b) c\"", ")"}},
      // KiCad writes a quote inside a string as \" and a backslash as \\.
      {"escaped quote stays in the string", "\"x\\\"y\" z", {"\"x\\\"y\"", "z"}},
      {"escaped backslash before the closing quote", "(\"0.8\\\\\") b", {"(", "\"0.8\\\\\"", ")", "b"}},
      {"escaped backslash, then an escaped quote", "\"300\\\\\\\" Wide\")", {"\"300\\\\\\\" Wide\"", ")"}},
      {"escaped parenthesis and blank", "\"a\\( \\)\"b", {"\"a\\( \\)\"", "b"}},
      {"backslash at the very end", "(\"ab\\", {"(", "\"ab\\"}},
      {"unterminated string at end", "(a \"bc", {"(", "a", "\"bc"}},
      {"unicode white space separates", "a\u00A0b\u3000c\u2009d\u0085e", {"a", "b", "c", "d", "e"}},
      {"zero-width space is not white space", "a\u200Bb", {"a\u200Bb"}},
      {"ascii control that is not white space", "a\x1c" "b", {"a\x1c" "b"}},
      {"all white space", " \t\r\n\v\f", {}},
      {"malformed utf-8 is kept as text", "a\xff\xc3(b", {"a\xff\xc3", "(", "b"}},
  };
  // Escapes stay undecoded here; a backslash only keeps the next character from ending the string.
  for (const auto& c : cases) {
    auto got = tokenizeSExpr(c.text);
    std::vector<std::string> strings(got.begin(), got.end());
    EXPECT_EQ(strings, c.tokens) << c.name;
  }
}

// Renders a tree back as text so shapes compare in one line.
std::string render(const SExprTree& t, size_t id) {
  // A list's children are a run of count entries in t.children from index first, and each entry is
  // a node id, not a node. Square brackets mark lists, so a stray ")" kept as an atom stays
  // distinguishable.
  const auto& n = t.node(id);
  if (!n.list) return std::string(n.atom);
  std::string out = "[";
  for (size_t i = 0; i < n.count; ++i) {
    if (i) out += ' ';
    out += render(t, t.children[n.first + i]);
  }
  return out + "]";
}

TEST(ParseSExpr, BuildsFirstExpressionLeniently) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(a (b c) d)", "[a [b c] d]"},
      {"(a) (ignored)", "[a]"},
      {"(a (b", "[a [b]]"},
      {"atom (a b)", "atom"},
      {")", ")"},
      {"()", "[]"},
      {"((x) y)", "[[x] y]"},
  };
  // Lists still open at the end of input are closed there, and whatever follows the first complete
  // expression is dropped.
  for (const auto& [text, want] : cases) {
    auto tree = parseSExpr(tokenizeSExpr(text));
    ASSERT_TRUE(tree.ok()) << text;
    EXPECT_EQ(render(*tree, tree->root), want) << text;
  }
}

// Blank text yields no tokens, so it fails just as empty text does.
TEST(ParseSExpr, FailsOnlyWithoutTokens) {
  for (std::string text : {"", "  \n\t"}) {
    auto tree = parseSExpr(tokenizeSExpr(text));
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.message(), "unexpected end of sexpr");
  }
}

}  // namespace
}  // namespace pf
