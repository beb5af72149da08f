// Reader for Fusion 360 / Eagle libraries (.lbr). A text scanner rather than
// an XML parser: it finds <package>, <smd> and <pad> elements by their fixed
// texts and reads attributes by name, raw (no entities, comments or CDATA).
// Eagle's y axis points up, so every y is negated into the common model.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "footprint/footprint_model.h"

namespace pf {

// The raw value of attribute `name` in a tag's text: the first occurrence of
// name="..." where the name stands on its own (not the tail of "dx" for
// "x"). nullopt when absent or unterminated.
std::optional<std::string_view> tagAttribute(std::string_view text, std::string_view name);

// Every package with pads becomes a footprint document; the one that best
// fits the manifest's package hint and pin count is returned, the others as
// its alternates (file order) with the winner's match score. A library
// without usable packages gives an empty document, not an error.
FootprintDocument parseEagleLibrary(std::string_view text, const std::optional<std::string>& hint,
                                    std::optional<uint64_t> pinCount);

// Reads the file as UTF-8 and parses it with the hints' package and pin
// count; fails with "read .lbr: " and the reason when the file cannot be read.
Result<FootprintDocument> readEagleLibrary(const std::filesystem::path& path, const FootprintHints& hints);

}  // namespace pf
