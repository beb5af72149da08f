// The datasheet-extraction tool's files in a chip library directory, read on
// every request: the full result, the footprint extraction (pads, package
// outline source, chip body parameters) and the footprint drawings as SVG.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pf {

// MPN + "-footprint.extracted.json" in the library directory, when it parses.
std::optional<Json> readFootprintExtraction(const std::optional<std::string>& libraryDir, std::string_view mpn);

// The extraction result with `available` true, or {"available": false} when
// there is none (also for a document that is neither an object nor null).
Json docmineResult(const std::optional<std::string>& libraryDir, std::string_view mpn);

// {"mpn", "pad_count", "pads", "source"}; nullopt without an extraction or
// without its `pads` member.
std::optional<Json> docminePads(const std::optional<std::string>& libraryDir, std::string_view mpn);

// {"chip_3d", "mechanical", "mpn"}; nullopt unless `chip_3d` is an object.
std::optional<Json> docmineChip3d(const std::optional<std::string>& libraryDir, std::string_view mpn);

// True when the query asks for the KiCad pcbnew render ("which=pcbnew").
bool wantsPcbnewRender(std::string_view query);

// The first readable drawing: the pcbnew render alone when asked for, else
// the docmine drawing, then the authoritative one.
std::optional<std::string> docmineSvg(const std::optional<std::string>& libraryDir, std::string_view mpn,
                                      bool pcbnew);

}  // namespace pf
