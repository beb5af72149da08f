// Altium footprint libraries: a .PcbLib, or the PCB libraries packed inside
// an .IntLib. The result is the footprint with the most pads, the library's
// other footprints attached as its alternates.
#pragma once
#include <filesystem>
#include <string>

#include "common/result.h"
#include "footprint/footprint_model.h"

namespace pf {

// Reads the file whole. Errors are short texts the chip library shows as
// the Altium source's parse error. The pick is by pad count alone, so the
// hints are not needed.
Result<FootprintDocument> readPcbLib(const std::filesystem::path& path, const FootprintHints& hints = {});

// The same on bytes already in memory.
Result<FootprintDocument> parsePcbLib(std::string bytes);

}  // namespace pf
