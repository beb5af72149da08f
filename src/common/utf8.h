// UTF-8 checks shared by the readers, the service configuration and the
// query decoder.
#pragma once
#include <string>
#include <string_view>

namespace pf {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUtf8(std::string_view text);

// Replaces each maximal invalid subsequence with U+FFFD.
std::string sanitizeUtf8(std::string_view text);

}  // namespace pf
