// A lenient S-expression reader for KiCad files: tokens are views into the
// text, the tree is a flat node array. Nesting is handled with explicit
// stacks on the heap, never by recursion, so a file of a million "(" costs
// memory, not the call stack.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace pf {

// Splits `text` into "(", ")", quoted strings (quotes and escapes kept as
// written; a backslash protects the character after it) and bare atoms; any
// Unicode White_Space separates. An unterminated quoted string at the end
// still becomes a token.
std::vector<std::string_view> tokenizeSExpr(std::string_view text);

struct SExprTree {
  struct Node {
    std::string_view atom;  // raw token text for atoms; empty for lists
    size_t first = 0;       // lists: offset of the first child in `children`
    size_t count = 0;       // lists: number of children
    bool list = false;
  };
  std::vector<Node> nodes;
  std::vector<size_t> children;  // child node ids, each list's run contiguous
  size_t root = 0;
  size_t unclosed = 0;  // lists the text left open (closed here at its end): a cut-short file

  const Node& node(size_t id) const { return nodes[id]; }
  // Child `i` of list `id`, or nullopt when `id` is an atom or too short.
  std::optional<size_t> child(size_t id, size_t i) const {
    const Node& n = nodes[id];
    if (!n.list || i >= n.count) return std::nullopt;
    return children[n.first + i];
  }
};

// Builds the first expression of `tokens`; later tokens are ignored and an
// unclosed list is closed at the end. Fails only when there is no token.
Result<SExprTree> parseSExpr(const std::vector<std::string_view>& tokens);

}  // namespace pf
