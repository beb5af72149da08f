// Altium footprint libraries: a .PcbLib, or the PCB libraries packed inside
// an .IntLib. The result is the footprint with the most pads, the library's
// other footprints attached as `_alternates`.
#pragma once
#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace pf {

// Reads the file whole. Errors are short texts the chip library shows as
// the Altium source's `_parse_error`.
Result<Json> readPcbLib(const std::filesystem::path& path);

// The same on bytes already in memory.
Result<Json> parsePcbLib(std::string bytes);

}  // namespace pf
