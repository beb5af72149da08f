// Percent-decoding ("%2F" → "/") for request targets and query values.
#pragma once
#include <string>
#include <string_view>

namespace pf {

struct PercentDecoded {
  std::string bytes;
  bool malformed = false;  // a "%" not followed by two hex digits, kept as it stands
};

// `plus_is_space`: a form value, where "+" stands for a space.
PercentDecoded percentDecode(std::string_view text, bool plus_is_space = false);

}  // namespace pf
