// File names built from a chip's MPN. The MPN comes from `source`, which a
// client can set, so only its last path component is used: every name built
// here stays inside the directory it is joined to.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pf {

// The MPN's last component after "/" or "\".
std::string chipFileStem(std::string_view mpn);

// dir / (chipFileStem(mpn) + suffix)
std::string chipFilePath(const std::string& dir, std::string_view mpn, std::string_view suffix);

// A UTF-8 text file holding one JSON value; missing, unreadable, not UTF-8 or
// not JSON all give nullopt.
std::optional<Json> readJsonFile(const std::string& path);

}  // namespace pf
