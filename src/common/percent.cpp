/*
 * Decodes in a single pass that never fails: bad escapes are kept and flagged, and decoded bytes
 * are not decoded again.
 */
#include "common/percent.h"

namespace pf {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PercentDecoded percentDecode(std::string_view text, bool plus_is_space) {
  PercentDecoded out;
  out.bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out.bytes += ' ';
    } else if (c != '%') {
      out.bytes += c;
    } else if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      out.bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      // Only the "%" is consumed, so "%%41" becomes "%A" with the flag set.
      out.malformed = true;
      out.bytes += c;
    }
  }
  return out;
}

}  // namespace pf
