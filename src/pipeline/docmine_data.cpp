/*
 * Reads the extraction files of one chip and reshapes them into replies. Pads and the 3D chip data
 * come from the same footprint extraction, while the result and the drawings have files of their
 * own. A missing library directory gives the same answer as a missing file.
 */
#include "pipeline/docmine_data.h"

#include <vector>

#include "common/files.h"
#include "pipeline/chip_files.h"

namespace pf {

std::optional<Json> readFootprintExtraction(const std::optional<std::string>& libraryDir, std::string_view mpn) {
  if (!libraryDir) return std::nullopt;
  return readJsonFile(chipFilePath(*libraryDir, mpn, "-footprint.extracted.json"));
}

Json docmineResult(const std::optional<std::string>& libraryDir, std::string_view mpn) {
  Json absent{{"available", false}};
  if (!libraryDir) return absent;
  auto doc = readJsonFile(chipFilePath(*libraryDir, mpn, "-extraction.result.json"));
  if (!doc) return absent;
  // A file holding just null still counts as a result, so the answer carries the available flag
  // alone.
  if (doc->is_null()) return Json{{"available", true}};
  if (!doc->is_object()) return absent;  // not a result this tool writes
  (*doc)["available"] = true;
  return *doc;
}

std::optional<Json> docminePads(const std::optional<std::string>& libraryDir, std::string_view mpn) {
  auto extraction = readFootprintExtraction(libraryDir, mpn);
  if (!extraction) return std::nullopt;
  const Json* pads = member(*extraction, "pads");
  if (pads == nullptr) return std::nullopt;
  // An explicit package_outline_source decides alone, even when it is not text.
  const Json* chosen = member(*extraction, "package_outline_source");
  // The baseline is consulted only when the member is absent: an outline source of 7 beside a
  // baseline source of "A" gives "unknown", not "A".
  if (chosen == nullptr) {
    if (const Json* baseline = member(*extraction, "kicad_baseline")) chosen = member(*baseline, "source");
  }
  Json source = chosen != nullptr && chosen->is_string() ? *chosen : Json("unknown");
  // pads is passed on whatever its type, but only an array is counted; an object with three
  // members gives a pad_count of 0.
  return Json{{"mpn", std::string(mpn)},
              {"pad_count", pads->is_array() ? pads->size() : 0},
              {"pads", *pads},
              {"source", source}};
}

std::optional<Json> docmineChip3d(const std::optional<std::string>& libraryDir, std::string_view mpn) {
  auto extraction = readFootprintExtraction(libraryDir, mpn);
  if (!extraction) return std::nullopt;
  const Json* chip = member(*extraction, "chip_3d");
  // Only an object is generation parameters; anything else counts as absent.
  if (chip == nullptr || !chip->is_object()) return std::nullopt;
  const Json* mechanical = member(*extraction, "mechanical");
  return Json{{"chip_3d", *chip}, {"mechanical", mechanical ? *mechanical : Json(nullptr)}, {"mpn", std::string(mpn)}};
}

// A plain substring test: the query is neither split nor decoded, and the position does not
// matter.
bool wantsPcbnewRender(std::string_view query) { return query.find("which=pcbnew") != std::string_view::npos; }

std::optional<std::string> docmineSvg(const std::optional<std::string>& libraryDir, std::string_view mpn,
                                      bool pcbnew) {
  if (!libraryDir) return std::nullopt;
  std::vector<const char*> candidates;
  if (pcbnew) candidates = {"-footprint.pcbnew.svg"};
  else candidates = {"-footprint.docmine.svg", "-footprint.authoritative.svg"};
  // A drawing that cannot be read passes the turn to the next suffix, so the order of the list is
  // the preference.
  for (const char* suffix : candidates) {
    if (auto bytes = readChipFile(chipFilePath(*libraryDir, mpn, suffix))) return std::move(*bytes);
  }
  return std::nullopt;
}

}  // namespace pf
