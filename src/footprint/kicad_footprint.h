// Reader for KiCad footprint files (.kicad_mod, old "module" and new
// "footprint" forms). Lenient: it takes only pads, their layers and drills,
// and front-silkscreen pin-1 marks, ignores the rest, and never fails on odd
// values. Coordinates are copied as the file gives them.
#pragma once
#include <filesystem>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "footprint/footprint_model.h"

namespace pf {

// The footprint as records; fails only with "unexpected end of sexpr" (a
// text without any token).
Result<FootprintDocument> parseKicadFootprintModel(std::string_view text);

// The footprint as its JSON document.
Result<Json> parseKicadFootprint(std::string_view text);

// Reads the file as UTF-8 text and parses it; an unreadable file or invalid
// UTF-8 fails with "read footprint: " and the reason.
Result<Json> readKicadFootprint(const std::filesystem::path& path);

}  // namespace pf
