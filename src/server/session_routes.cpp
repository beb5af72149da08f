#include "server/session_routes.h"

#include <filesystem>

#include "common/files.h"
#include "common/process.h"
#include "footprint/chip_library.h"
#include "pipeline/generated_geometry.h"
#include "pipeline/step_cache.h"

namespace pf::server {

namespace fs = std::filesystem;

Response healthRoute(const ServerState& state) {
  return jsonResponse(200, Json{{"ok", true}, {"port", state.port}, {"service", "narvo-pinforge"}});
}

Response stateRoute(const Guarded<Model>& model, const PageMirror& page) {
  auto optText = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json snapshot;
  snapshot["components"] = page.components.get();
  const Model shown = model.get();
  snapshot["has_model"] = shown.glb_path.has_value();
  snapshot["materials"] = shown.materials;
  snapshot["source"] = optText(shown.source);
  snapshot["source_type"] = optText(shown.source_type);
  snapshot["sections"] = page.sections.get();
  snapshot["visibility"] = page.visibility.get();
  return jsonResponse(200, snapshot);
}

Response modelGlbRoute(const Guarded<Model>& model) {
  // The cache entry a path names never changes, so reading it needs no lock.
  std::optional<std::string> path = model.get().glb_path;
  if (!path)
    return jsonResponse(404, errorJson("no model loaded — POST a STEP file to /api/load or drop one onto the canvas"));
  auto bytes = readFile(*path);
  if (!bytes) return jsonResponse(500, errorJson("read " + *path + ": " + bytes.message()));
  return assetResponse("model/gltf-binary", std::move(*bytes));
}

namespace {

bool isWithin(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// The chip library, the conversion and generation caches, and what the user
// started the server on; nothing else on the machine is shown on request.
bool mayShow(ServerState& state, const fs::path& canonical) {
  std::vector<std::string> roots = state.user_paths.get();
  if (auto dir = state.chip.record.get().dir) roots.push_back(*dir);
  roots.push_back(cacheDir());
  roots.push_back(generatedGeometryDir());
  if (auto sidecar = stringMember(state.chip.signoff.get(), "sidecar_path")) roots.push_back(*sidecar);
  for (const auto& r : roots) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(r, ec);
    if (!ec && (canonical == root || isWithin(canonical, root))) return true;
  }
  return false;
}

}  // namespace

Response editorRoute(ServerState& state, const Request& request, const std::string& verb) {
  auto body = readJsonBody(request);
  std::string path = body ? stringMember(*body, "path").value_or("") : "";
  if (path.empty()) return jsonResponse(400, errorJson("path required"));
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) return jsonResponse(404, errorJson("path not found: " + path));
  fs::path canonical = fs::canonical(path, ec);
  if (ec || !mayShow(state, canonical))
    return jsonResponse(403, errorJson("path outside the chip library and the cache: " + path));
  // The tool gets the canonical absolute path, which never reads as an
  // option, as one argument and never through a shell.
  auto run = runProcess({"narvo-vscode", verb, canonical.string()});
  if (!run) return jsonResponse(500, errorJson("narvo-vscode not on PATH: " + run.message()));
  if (!run->success()) return jsonResponse(500, errorJson("narvo-vscode " + verb + " failed: " + run->err));
  return jsonResponse(200, Json{{"ok", true}, {"path", path}});
}

Response datasheetRoute(const ChipState& chip) {
  const Chip c = chip.record.get();
  if (!c.dir) return jsonResponse(404, errorJson("no datasheet PDF"));
  const std::string& stem = c.mpn;
  auto bytes = readFile(fs::path(*c.dir) / (stem + ".pdf"));
  if (!bytes) return jsonResponse(404, errorJson("no datasheet PDF"));
  Response r;
  r.body = std::move(*bytes);
  r.headers.emplace_back("Content-Type", "application/pdf");
  r.headers.emplace_back("Content-Disposition", "inline; filename=\"" + stem + ".pdf\"");
  return r;
}

namespace {

fs::path manifestPath(const std::string& dir) { return fs::path(dir) / "info.json"; }

}  // namespace

Response getSpecRoute(const ChipState& chip) {
  // A manifest that is there but broken is not an empty one: the page says why.
  if (auto dir = chip.record.get().dir)
    if (auto stored = readManifestFile(manifestPath(*dir)); !stored)
      return jsonResponse(409, errorJson(stored.message()));
  return jsonResponse(200, chip.spec.get());
}

Response postSpecRoute(ChipState& chip, const Request& request) {
  auto posted = readJsonBody(request);
  if (!posted) return jsonResponse(400, errorJson("no body"));
  if (!posted->is_object()) return jsonResponse(400, errorJson("the manifest must be a JSON object"));
  auto dir = chip.record.get().dir;
  if (!dir) {
    std::lock_guard<std::mutex> update(chip.spec_update);
    chip.spec.set(*posted);
    return jsonResponse(200, Json{{"ok", true}, {"persisted", false}});
  }
  const fs::path file = manifestPath(*dir);
  // Two posts at once must not both read the old file and lose one update.
  std::lock_guard<std::mutex> update(chip.spec_update);
  // A merge onto nothing would replace the user's file with the posted keys alone.
  auto stored = readManifestFile(file);
  if (!stored) return jsonResponse(409, errorJson(stored.message() + "; it was left as it is"));
  Json merged = stored->value_or(Json::object());
  for (auto it = posted->begin(); it != posted->end(); ++it) merged[it.key()] = it.value();
  // Keep in memory what is on disk: the page reads its manifest back from
  // here, and holding only the posted keys would drop every other one.
  chip.spec.set(merged);
  bool persisted = writeFileAtomic(file, prettyJson(merged)).ok();
  return jsonResponse(200, Json{{"ok", true}, {"persisted", persisted}});
}

}  // namespace pf::server
