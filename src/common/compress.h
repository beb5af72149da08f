// zlib wrappers: deflate for the embedded assets, inflate (zlib-wrapped or
// raw RFC 1951) for assets and Altium's compressed streams.
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"

namespace pf {

std::string zlibDeflate(std::string_view bytes, int level = 9);
// Inflates a zlib-wrapped stream (raw == false) or a raw deflate stream.
// `size_hint` preallocates when the inflated size is known.
Result<std::string> zlibInflate(std::string_view bytes, bool raw = false, size_t size_hint = 0);

}  // namespace pf
