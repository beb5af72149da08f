// Gathers every footprint a chip directory offers into one document keyed
// by source: "kicad", "datasheet", "fusion", "altium". A KiCad re-export of
// a source wins over that source's native file, and a datasheet-derived
// footprint over the bare PDF.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "footprint/chip_library.h"

namespace pf {

// One progress line of the assembly; `error` lines go to the ERROR stream.
struct SourceFinding {
  bool error = false;
  std::string line;
};

// The sources document: {kicad?, datasheet?, fusion?, altium?}, each a
// footprint document, possibly with "_"-prefixed provenance keys.
using FootprintSources = Json;

struct SourceAssembly {
  FootprintSources sources = Json::object();
  std::vector<SourceFinding> findings;
};

// The manifest's package_kind, else its package text cut before the first
// blank, "(" or "-" ("QFN-32 (5x5)" gives "QFN").
std::optional<std::string> packageHint(const Json& spec);

// Placeholder entries: they stand for a file that yields no pads (yet).
Json datasheetStub(const std::string& mpn, const std::string& pdfPath);
Json altiumStub(const std::string& mpn, const std::string& kind, const std::string& error,
                const std::string& path);

// `footprint` is the chip's own KiCad footprint (null when it has none);
// `spec` the manifest (null when absent). Unreadable files leave their
// source out; only a broken Altium library is reported, as a stub.
SourceAssembly assembleFootprintSources(const ChipLibraryDir& lib, const Json& spec, const Json& footprint);

}  // namespace pf
