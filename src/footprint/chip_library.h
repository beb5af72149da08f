// A chip library directory, <library>/<MPN>/, as the part-harvester fills
// it: the STEP model, footprints in several EDA formats, the datasheet and
// the info.json manifest. Everything here is keyed by file name only; the
// directory's last component is the chip's MPN.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "footprint/footprint_model.h"

namespace pf {

inline constexpr const char* kLastLibraryFile = "/tmp/narvo-pinforge-last-library";

struct ChipLibraryDir {
  std::string dir;  // as the user gave it
  std::string mpn;
  std::filesystem::path file(std::string_view name) const;
};

// The files that /api/paths lists, as (key, file name) in a fixed order.
std::vector<std::pair<std::string, std::string>> chipPathTable(const std::string& mpn);

// A STEP file's name without its extensions: "X.STP", "X.Step" and
// "X.step.stp" all name the chip "X".
std::string stepFileStem(std::string_view fileName);

// Checks the directory and derives the MPN from its last component.
// Fails with "not a directory: <dir>" or "can't derive MPN from dir: <dir>".
Result<ChipLibraryDir> resolveChipLibraryDir(const std::string& dir);

// <MPN>.step, else <MPN>.STEP, <MPN>.stp, <MPN>.STP, else the first *.step /
// *.stp entry (any case) in the order the system lists the directory. A
// directory never counts, nor our own "<name>.pinforge.step". Fails with
// "no .step in <dir>", "read dir: <reason>" or "dir entry: <reason>".
Result<std::filesystem::path> findChipStep(const ChipLibraryDir& lib);

// "loading <MPN> from <dir>" followed by one line per existing footprint,
// datasheet and manifest file.
std::vector<std::string> chipLoadingLines(const ChipLibraryDir& lib);

// info.json parsed, or null when it is missing or not JSON.
Json loadChipManifest(const ChipLibraryDir& lib);
// A manifest file as an object: nullopt only when there is no such file. One
// that cannot be read, is not JSON or is not an object is an error naming why,
// so that nothing mistakes a broken manifest for an empty one.
Result<std::optional<Json>> readManifestFile(const std::filesystem::path& file);
Result<std::optional<Json>> readChipManifest(const ChipLibraryDir& lib);
// <MPN>.kicad_mod as a footprint document, nullopt when there is none; one
// that cannot be read is an empty document with its parse error and path.
std::optional<FootprintDocument> loadChipFootprint(const ChipLibraryDir& lib);

// The map of existing chip files plus "dir"; `step` overrides the table's
// entry (the model may have been found by the directory scan). {} when
// neither a directory nor a step path is known.
Json chipPaths(const std::optional<std::string>& libraryDir, const std::string& mpn,
               const std::optional<std::string>& step);

// Records the directory for `restart`; failures are the caller's to ignore.
Status writeLastLibrary(const std::string& dir, const std::filesystem::path& file = kLastLibraryFile);

}  // namespace pf
