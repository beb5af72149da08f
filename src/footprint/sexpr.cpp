#include "footprint/sexpr.h"

#include <array>
#include <cstdint>

namespace pf {

namespace {

// Decodes one UTF-8 scalar at `i`; returns its length. A malformed sequence
// is taken as a single byte (never whitespace), so odd input cannot stall.
size_t decodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) {
    cp = b0;
    return 1;
  }
  cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = b0;
      return 1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

bool isUnicodeWhitespace(uint32_t c) {
  switch (c) {
    case 0x20: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

enum class CharClass : unsigned char { Plain, Paren, Quote, Space, NonAscii };

// One table lookup per byte keeps the common case (plain ASCII) to a single branch.
constexpr std::array<CharClass, 256> makeClassTable() {
  std::array<CharClass, 256> t{};
  for (int b = 0x80; b < 256; ++b) t[b] = CharClass::NonAscii;
  t['('] = t[')'] = CharClass::Paren;
  t['"'] = CharClass::Quote;
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = CharClass::Space;
  return t;
}
constexpr std::array<CharClass, 256> kClass = makeClassTable();

}  // namespace

std::vector<std::string_view> tokenizeSExpr(std::string_view text) {
  std::vector<std::string_view> tokens;
  tokens.reserve(text.size() / 4);
  size_t start = 0;  // start of the current token
  size_t i = 0;
  auto flush = [&](size_t end) {
    if (end > start) tokens.push_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    const char c = text[i];
    const CharClass k = kClass[static_cast<unsigned char>(c)];
    if (k == CharClass::Plain) {
      ++i;
    } else if (k == CharClass::Paren) {
      flush(i);
      tokens.push_back(text.substr(i, 1));
      start = ++i;
    } else if (k == CharClass::Quote) {
      // KiCad escapes a quote inside a string as \" (and a backslash as \\),
      // so a backslash takes the next character into the string whatever it
      // is. An unterminated string runs to the end of the text.
      flush(i);
      start = i;
      size_t close = i + 1;
      while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
      if (close >= text.size()) break;
      i = close + 1;
      flush(i);
      start = i;
    } else if (k == CharClass::Space) {
      flush(i);
      start = ++i;
    } else {
      uint32_t cp = 0;
      size_t len = decodeUtf8(text, i, cp);
      if (isUnicodeWhitespace(cp)) {
        flush(i);
        start = i + len;
      }
      i += len;
    }
  }
  flush(text.size());
  return tokens;
}

Result<SExprTree> parseSExpr(const std::vector<std::string_view>& tokens) {
  if (tokens.empty()) return fail("unexpected end of sexpr");
  SExprTree tree;
  tree.nodes.reserve(tokens.size());
  tree.children.reserve(tokens.size());

  // `pending` holds the child ids of every open list, innermost last; each
  // open list remembers where its own children begin there.
  struct Open {
    size_t node;
    size_t pendingStart;
  };
  std::vector<Open> open;
  std::vector<size_t> pending;

  auto closeInnermost = [&] {
    Open o = open.back();
    open.pop_back();
    auto& n = tree.nodes[o.node];
    n.first = tree.children.size();
    n.count = pending.size() - o.pendingStart;
    tree.children.insert(tree.children.end(), pending.begin() + static_cast<std::ptrdiff_t>(o.pendingStart),
                         pending.end());
    pending.resize(o.pendingStart);
    if (!open.empty()) pending.push_back(o.node);
  };

  for (size_t t = 0; t < tokens.size(); ++t) {
    std::string_view tok = tokens[t];
    if (tok == "(") {
      tree.nodes.push_back({{}, 0, 0, true});
      open.push_back({tree.nodes.size() - 1, pending.size()});
      continue;
    }
    if (tok == ")" && !open.empty()) {
      closeInnermost();
      if (open.empty()) break;  // the first expression is complete
      continue;
    }
    // An atom, or a stray ")" standing as the whole expression.
    tree.nodes.push_back({tok, 0, 0, false});
    if (open.empty()) break;
    pending.push_back(tree.nodes.size() - 1);
  }
  tree.unclosed = open.size();
  while (!open.empty()) closeInnermost();
  tree.root = 0;
  return tree;
}

}  // namespace pf
