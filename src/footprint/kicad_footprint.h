// Reader for KiCad footprint files (.kicad_mod, old "module" and new
// "footprint" forms). Lenient: it takes only pads, their layers and drills,
// and front-silkscreen pin-1 marks, ignores the rest, and never fails on odd
// values. Coordinates are copied as the file gives them.
#pragma once
#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "footprint/footprint_model.h"

namespace pf {

// The footprint as records; fails only with "unexpected end of sexpr" (a
// text without any token). A cut-short file or a pad that is not finite is
// read as far as it goes and carries its `parse_error`.
Result<FootprintDocument> parseKicadFootprint(std::string_view text);

// Reads the file as UTF-8 text and parses it; an unreadable file or invalid
// UTF-8 fails with "read footprint: " and the reason. One footprint per
// file, so the hints are not needed.
Result<FootprintDocument> readKicadFootprint(const std::filesystem::path& path, const FootprintHints& hints = {});

}  // namespace pf
