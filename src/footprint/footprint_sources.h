// Gathers every footprint a chip directory offers into one set keyed by
// source: "kicad", "datasheet", "fusion", "altium". A KiCad re-export of a
// source wins over that source's native file, and a datasheet-derived
// footprint over the bare PDF.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "footprint/chip_library.h"
#include "footprint/footprint_model.h"

namespace pf {

// One progress line of the assembly; `error` lines go to the ERROR stream.
struct SourceFinding {
  bool error = false;
  std::string line;
};

// The footprint documents by source key.
using FootprintSources = std::map<std::string, FootprintDocument>;

// {kicad?, datasheet?, fusion?, altium?}, each the document's JSON.
Json toJson(const FootprintSources& sources);

struct SourceAssembly {
  FootprintSources sources;
  std::vector<SourceFinding> findings;
};

// Every footprint reader has this shape; the hints are what a reader may
// use to pick among a library's footprints or to name a placeholder.
using FootprintReader = Result<FootprintDocument> (*)(const std::filesystem::path&, const FootprintHints&);

// The manifest's package_kind, else its package text cut before the first
// blank, "(" or "-" ("QFN-32 (5x5)" gives "QFN").
std::optional<std::string> packageHint(const Json& spec);

// Placeholder entries: they stand for a file that yields no pads (yet).
FootprintDocument datasheetStub(const std::string& mpn, const std::string& pdfPath);
FootprintDocument altiumStub(const std::string& mpn, const std::string& kind, const std::string& error,
                             const std::string& path);

// `own` is the chip's own KiCad footprint (nullopt when it has none); `spec`
// the manifest (null when absent). Every other file is read through one
// table of {source key, file name after the MPN, reader}; a file that fails
// to read leaves a placeholder with its error, never a gap.
SourceAssembly assembleFootprintSources(const ChipLibraryDir& lib, const Json& spec,
                                        const std::optional<FootprintDocument>& own);

}  // namespace pf
