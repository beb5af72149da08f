/*
 * Turns a chip's library directory into a server state and serves it. The directory, its STEP
 * model and the conversion must all succeed, in that order, because the state is built around the
 * converted GLB path. The manifest and the footprint are softer: if they cannot be read, null goes
 * into the state and the session still starts.
 */
#include "cli/view_library.h"

#include "cli/view_command.h"
#include "common/files.h"
#include "common/output.h"
#include "footprint/chip_library.h"
#include "footprint/footprint_sources.h"
#include "pipeline/step_cache.h"

namespace pf::cli {

Result<std::shared_ptr<server::ServerState>> openChipLibrary(const std::string& dir, uint16_t port) {
  auto lib = resolveChipLibraryDir(dir);
  if (!lib) return lib.error();
  auto step = findChipStep(*lib);
  if (!step) return step.error();
  // A manifest that cannot be read is named as an error, not listed as loaded.
  auto manifest = readChipManifest(*lib);
  // The manifest is read before this loop because its outcome decides how the info.json line is
  // printed. The match is on the exact prefix, so that text must stay the same as in
  // chipLoadingLines.
  for (const auto& line : chipLoadingLines(*lib)) {
    if (!manifest && startsWith(line, "  · info.json: ")) printError("  · info.json: " + manifest.message());
    else printOk(line);
  }

  auto bytes = readChipFile(*step);
  if (!bytes) return fail("read STEP: " + bytes.message());
  auto converted = convertStep(*bytes);
  if (!converted) {
    printError("conversion failed: " + converted.message());
    return converted.error();
  }
  printOk(std::string(converted->cache_hit ? "cache HIT" : "cache MISS") + " — GLB at " + converted->glb_path + " (" +
          std::to_string(converted->glb_size_bytes / 1024) + " KB, " + std::to_string(converted->meshes) +
          " meshes, " + std::to_string(converted->nodes) + " nodes, " + std::to_string(converted->duration_ms) +
          " ms)");
  auto state = server::makeServerState(server::Model{.glb_path = converted->glb_path,
                                                     .source = lib->mpn + ".step",
                                                     .source_type = "part-harvester",
                                                     .step_path = step->string(),
                                                     .materials = Json::array()},
                                       server::Chip{.dir = lib->dir, .mpn = lib->mpn, .step_path = step->string()}, port);

  // A failed read and a successful read that found no manifest both end as JSON null.
  Json spec = manifest ? manifest->value_or(Json(nullptr)) : Json(nullptr);
  auto footprint = loadChipFootprint(*lib);
  state->chip.spec.set(spec);
  state->chip.footprint.set(footprint ? toJson(*footprint) : Json(nullptr));
  auto assembly = assembleFootprintSources(*lib, spec, footprint);
  // An error finding is printed but does not end the session; the sources that did load are still
  // used.
  for (const auto& finding : assembly.findings) {
    if (finding.error)
      printError(finding.line);
    else
      printOk(finding.line);
  }
  if (!assembly.sources.empty()) state->chip.footprint_sources.set(toJson(assembly.sources));

  (void)writeLastLibrary(lib->dir);  // only `restart` needs it; a failure must not stop the session
  return state;
}

Status runViewLibrary(const CliCommand& c) {
  auto state = openChipLibrary(c.text("DIR"), c.port());
  if (!state) return state.error();
  return serveForeground(std::move(*state), c);
}

}  // namespace pf::cli
