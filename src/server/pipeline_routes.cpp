#include "server/pipeline_routes.h"

#include "common/files.h"
#include "footprint/chip_library.h"
#include "pipeline/docmine_data.h"
#include "pipeline/generated_geometry.h"
#include "pipeline/signoff.h"
#include "pipeline/step_cache.h"
#include "pipeline/step_meta.h"

namespace pf::server {

Response loadRoute(Guarded<Model>& model, const Request& request) {
  if (request.body.empty()) return jsonResponse(400, errorJson("empty body"));
  // Only the last path component of a client-given name is kept, so no later
  // path built from `source` can leave its directory.
  std::string name = request.header("X-Filename").value_or("uploaded.step");
  // A NUL would cut every path built from the name short (".step\0.step"
  // names the chip's own STEP); no control character belongs in a file name.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return jsonResponse(400, errorJson("X-Filename contains a control character"));
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "uploaded.step";
  auto converted = convertStep(request.body);
  // The service's refusal of the file is the client's problem, not ours.
  if (!converted)
    return jsonResponse(startsWith(converted.message(), "STEP read failed") ? 422 : 500,
                        errorJson(converted.message()));
  // The upload's own bytes are what a later sign-off bakes; without a copy it
  // bakes nothing rather than the library's older model.
  auto kept = keepStep(request.body);
  model.set(Model{.glb_path = converted->glb_path,
                   .source = name,
                   .source_type = std::string("upload"),
                   .step_path = kept ? std::optional<std::string>(*kept) : std::nullopt,
                   .materials = converted->materials});
  return jsonResponse(200, Json{{"cache_hit", converted->cache_hit},
                                {"duration_ms", converted->duration_ms},
                                {"glb_size_bytes", converted->glb_size_bytes},
                                {"materials", converted->materials},
                                {"meshes", converted->meshes},
                                {"nodes", converted->nodes},
                                {"ok", true},
                                {"source", name}});
}

Response stepMetaRoute(const Guarded<Model>& model) {
  auto path = model.get().step_path;
  if (!path) return jsonResponse(404, errorJson("no source STEP path on this server (started without view-library?)"));
  auto step = readChipFile(*path);
  if (!step) return jsonResponse(500, errorJson("read step: " + step.message()));
  auto meta = fetchStepMeta(*step);
  if (!meta) return jsonResponse(502, errorJson("upstream /step-meta failed: " + meta.message()));
  if (!meta->has_value())
    return jsonResponse(404, errorJson("service-meshcast /step-meta endpoint not yet deployed (returned 404). "
                                       "Falling back to GLB-walk detection."));
  return jsonResponse(200, **meta);
}

namespace {

// The name a sign-off's files take. The library chip's own model signs off as
// the chip. An upload signs off under its own name, marked ".upload", so that
// it never replaces the chip's canonical files unless the client asks for
// that in so many words; a baked file loaded again keeps its chip's name
// rather than growing a second ".pinforge".
std::string signoffName(const SignoffInputs& inputs, const Chip& chip, bool replaceChipFiles) {
  if (inputs.source_type != "upload") return chip.mpn.empty() ? std::string("unknown") : chip.mpn;
  if (replaceChipFiles && chip.dir) return chip.mpn;
  std::string name = stepFileStem(inputs.source.value_or("unknown"));
  if (endsWith(toLower(name), ".pinforge")) name.resize(name.size() - 9);
  return (name.empty() ? std::string("uploaded") : name) + ".upload";
}

}  // namespace

Response getSignoffRoute(const ChipState& chip) { return jsonResponse(200, chip.signoff.get()); }

Response postSignoffRoute(ChipState& chip, const Guarded<Model>& model, const Request& request) {
  // The sidecar is the user's record of the sign-off: an object of bounded
  // size and depth, never whatever the page happened to send.
  if (jsonNestingExceeds(request.body, kSignoffMaxDepth))
    return jsonResponse(400, errorJson("sign-off body nested deeper than " + std::to_string(kSignoffMaxDepth) + " levels"));
  auto parsed = readJsonBody(request);
  if (!parsed || !parsed->is_object()) return jsonResponse(400, errorJson("sign-off body must be a JSON object"));
  return signOffRecord(chip, model, std::move(*parsed));
}

Response signOffRecord(ChipState& chip, const Guarded<Model>& model, Json posted) {
  const Model shown = model.get();
  const Chip c = chip.record.get();
  SignoffInputs inputs;
  inputs.source = shown.source;
  inputs.source_type = shown.source_type.value_or("");
  inputs.library_dir = c.dir;
  // The STEP on screen is what is baked: the chip's own file, in whatever
  // name and case the directory holds it, or an upload's kept copy.
  inputs.model_step = shown.step_path;
  if (!inputs.model_step && inputs.source_type != "upload") {
    inputs.model_step = c.step_path;
    if (!inputs.model_step && c.dir)
      if (auto lib = resolveChipLibraryDir(*c.dir))
        if (auto found = findChipStep(*lib)) inputs.model_step = found->string();
  }
  inputs.mpn = signoffName(inputs, c, member(posted, "replace_chip_files") && posted["replace_chip_files"] == true);
  auto outcome = signOff(posted, inputs);
  if (!outcome) return jsonResponse(outcome.message().rfind("refusing", 0) == 0 ? 400 : 500, errorJson(outcome.message()));
  chip.signoff.set(signoffRecord(*outcome));
  return jsonResponse(200, Json{{"bake_status", outcome->bake_status},
                                {"ok", true},
                                {"sidecar_path", outcome->sidecar_path},
                                {"step_baked", outcome->step_baked},
                                {"step_path", outcome->step_path ? Json(*outcome->step_path) : Json(nullptr)}});
}

namespace {

Response rawResponse(std::string bytes, const char* contentType, bool noCache) {
  Response r;
  r.body = std::move(bytes);
  r.headers.emplace_back("Content-Type", contentType);
  if (noCache) r.headers.emplace_back("Cache-Control", "no-cache");
  return r;
}

GeometryKind kindOf(const std::string& path) {
  return path.find("chip") != std::string::npos ? GeometryKind::Chip : GeometryKind::Footprint;
}

}  // namespace

Response docmineRoute(const ChipState& state, const Request& request) {
  const std::string path = request.path();
  const Chip chip = state.record.get();
  if (path == "/api/docmine") return jsonResponse(200, docmineResult(chip.dir, chip.mpn));
  if (path == "/api/docmine-pads") {
    auto pads = docminePads(chip.dir, chip.mpn);
    if (!pads) return jsonResponse(404, errorJson("no docmine pads for this chip (needs docmine v0.6.0+)"));
    return jsonResponse(200, *pads);
  }
  if (path == "/api/docmine-chip3d") {
    auto chip3d = docmineChip3d(chip.dir, chip.mpn);
    if (!chip3d) return jsonResponse(404, errorJson("no chip_3d data (needs docmine v0.8.0+)"));
    return jsonResponse(200, *chip3d);
  }
  auto svg = docmineSvg(chip.dir, chip.mpn, wantsPcbnewRender(request.query()));
  if (!svg) return jsonResponse(404, errorJson("no docmine SVG for this chip"));
  return rawResponse(std::move(*svg), "image/svg+xml", true);
}

Response generateRoute(const ChipState& state, const std::string& path) {
  const Chip chip = state.record.get();
  GenerationOutcome o = generateGeometry(kindOf(path), chip.dir, chip.mpn, generatedGeometryDir());
  if (o.status != 200) return jsonResponse(o.status, errorJson(o.error));
  return rawResponse(std::move(o.glb), "model/gltf-binary", o.from_cache);
}

Response annotationsRoute(const ChipState& state, const std::string& path) {
  const Chip chip = state.record.get();
  auto bytes = generatedAnnotations(kindOf(path), chip.dir, chip.mpn, generatedGeometryDir());
  if (!bytes) return jsonResponse(404, errorJson("no cached annotations"));
  return assetResponse("application/json; charset=utf-8", std::move(*bytes));
}

}  // namespace pf::server
