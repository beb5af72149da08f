#include "server/session_routes.h"

#include <filesystem>

#include "common/files.h"
#include "common/process.h"

namespace pf::server {

namespace fs = std::filesystem;

Response healthRoute(const ServerState& state) {
  return jsonResponse(200, Json{{"ok", true}, {"port", state.port}, {"service", "narvo-pinforge"}});
}

Response stateRoute(ServerState& state) {
  auto optText = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json snapshot;
  snapshot["components"] = state.components.get();
  snapshot["has_model"] = state.model_glb_path.get().has_value();
  snapshot["materials"] = state.materials.get();
  snapshot["sections"] = state.sections.get();
  snapshot["source"] = optText(state.source.get());
  snapshot["source_type"] = optText(state.source_type.get());
  snapshot["visibility"] = state.visibility.get();
  return jsonResponse(200, snapshot);
}

Response modelGlbRoute(ServerState& state) {
  auto path = state.model_glb_path.get();
  if (!path)
    return jsonResponse(404, errorJson("no model loaded — POST a STEP file to /api/load or drop one onto the canvas"));
  auto bytes = readFile(*path);
  if (!bytes) return jsonResponse(500, errorJson("read " + *path + ": " + bytes.message()));
  return assetResponse("model/gltf-binary", std::move(*bytes));
}

Response editorRoute(const Request& request, const std::string& verb) {
  auto body = readJsonBody(request);
  std::string path = body ? stringMember(*body, "path").value_or("") : "";
  if (path.empty()) return jsonResponse(400, errorJson("path required"));
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) return jsonResponse(404, errorJson("path not found: " + path));
  // The path goes to the tool as one argument, never through a shell.
  auto run = runProcess({"narvo-vscode", verb, path});
  if (!run) return jsonResponse(500, errorJson("narvo-vscode not on PATH: " + run.message()));
  if (!run->success()) return jsonResponse(500, errorJson("narvo-vscode " + verb + " failed: " + run->err));
  return jsonResponse(200, Json{{"ok", true}, {"path", path}});
}

Response datasheetRoute(ServerState& state) {
  auto dir = state.library_dir.get();
  if (!dir) return jsonResponse(404, errorJson("no datasheet PDF"));
  std::string stem = chipStem(state.source.get());
  auto bytes = readFile(fs::path(*dir) / (stem + ".pdf"));
  if (!bytes) return jsonResponse(404, errorJson("no datasheet PDF"));
  Response r;
  r.body = std::move(*bytes);
  r.headers.emplace_back("Content-Type", "application/pdf");
  r.headers.emplace_back("Content-Disposition", "inline; filename=\"" + stem + ".pdf\"");
  return r;
}

Response getSpecRoute(ServerState& state) { return jsonResponse(200, state.spec.get()); }

Response postSpecRoute(ServerState& state, const Request& request) {
  auto posted = readJsonBody(request);
  if (!posted) return jsonResponse(400, errorJson("no body"));
  auto dir = state.library_dir.get();
  if (!dir) {
    state.spec.set(*posted);
    return jsonResponse(200, Json{{"ok", true}, {"persisted", false}});
  }
  fs::path file = fs::path(*dir) / "info.json";
  Json merged = Json::object();
  if (auto text = readFile(file))
    if (auto stored = parseJson(*text); stored && stored->is_object()) merged = *stored;
  if (posted->is_object())
    for (auto it = posted->begin(); it != posted->end(); ++it) merged[it.key()] = it.value();
  // Keep in memory what is on disk: the page reads its manifest back from
  // here, and holding only the posted keys would drop every other one.
  state.spec.set(posted->is_object() ? merged : *posted);
  bool persisted = writeFileAtomic(file, prettyJson(merged)).ok();
  return jsonResponse(200, Json{{"ok", true}, {"persisted", persisted}});
}

}  // namespace pf::server
