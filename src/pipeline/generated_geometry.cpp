#include "pipeline/generated_geometry.h"

#include <filesystem>

#include "common/files.h"
#include "common/http_client.h"
#include "pipeline/chip_files.h"
#include "pipeline/conversion_client.h"
#include "pipeline/docmine_data.h"
#include "pipeline/service_base.h"

namespace pf {

namespace {

std::string generatedPath(const std::string& dir, GeometryKind kind, std::string_view mpn, std::string_view ending) {
  return chipFilePath(dir, mpn, "-generated-" + std::string(geometryTag(kind)) + std::string(ending));
}

Json memberOrNull(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  return m ? *m : Json(nullptr);
}

// The client's text for a failed exchange: its transport error, or the status
// error for 400 and above.
Result<std::string> postNoLimit(const std::string& url, std::string body, const char* contentType) {
  auto reply = httpPost(url, std::move(body), {{"Content-Type", contentType}});
  if (!reply) return fail(reply.message());
  if (reply->status >= 400) return fail(statusErrorText(reply->status, url));
  return std::move(reply->body);
}

GenerationOutcome failed(int status, std::string message) {
  GenerationOutcome o;
  o.status = status;
  o.error = std::move(message);
  return o;
}

}  // namespace

std::string_view geometryTag(GeometryKind kind) { return kind == GeometryKind::Chip ? "chip" : "fp"; }

std::string_view generatorEndpoint(GeometryKind kind) {
  return kind == GeometryKind::Chip ? "create-chip" : "create-footprint";
}

std::string generatedGeometryDir() { return "/tmp/narvo-pinforge-cache"; }

Json documentMetadata(const std::optional<Json>& manifest, std::string_view mpn) {
  const Json none = Json::object();
  const Json& m = manifest ? *manifest : none;
  const Json* declared = member(m, "mpn");
  return Json{{"datasheet_url", memberOrNull(m, "datasheet_url")},
              {"manufacturer", memberOrNull(m, "manufacturer")},
              {"mpn", declared ? *declared : Json(std::string(mpn))},
              {"package", memberOrNull(m, "package")}};
}

Json leadAnnotations(const Json& pads) {
  Json leads = Json::array();
  for (const Json& pad : pads) {
    const Json* at = member(pad, "at");
    bool right = at && at->is_array() && !at->empty() && (*at)[0].is_number() && (*at)[0].get<double>() > 0;
    leads.push_back(Json{{"function", memberOrNull(pad, "function")},
                         {"name", memberOrNull(pad, "name")},
                         {"number", memberOrNull(pad, "number")},
                         {"side", right ? "right" : "left"}});
  }
  return leads;
}

std::optional<Json> generationRequest(GeometryKind kind, const std::optional<Json>& extraction,
                                      const Json& documentMetadata) {
  if (!extraction) return std::nullopt;
  const Json* pads = member(*extraction, "pads");
  if (kind == GeometryKind::Footprint) {
    return Json{{"board_thickness_mm", 1.6},
                {"copper_thickness_mm", 0.035},
                {"document_metadata", documentMetadata},
                {"pads", pads ? *pads : Json(nullptr)}};
  }
  const Json* chip = member(*extraction, "chip_3d");
  if (chip == nullptr || !(chip->is_object() || chip->is_null())) return std::nullopt;
  Json request = chip->is_null() ? Json::object() : *chip;
  if (pads && pads->is_array()) request["lead_annotations"] = leadAnnotations(*pads);
  request["document_metadata"] = documentMetadata;
  return request;
}

GenerationOutcome generateGeometry(GeometryKind kind, const std::optional<std::string>& libraryDir,
                                   std::string_view mpn, const std::string& outDir) {
  const std::string glbPath = generatedPath(outDir, kind, mpn, ".glb");
  std::error_code ec;
  if (std::filesystem::exists(glbPath, ec)) {
    GenerationOutcome o;
    o.from_cache = true;
    if (auto bytes = readFile(glbPath)) o.glb = std::move(*bytes);
    return o;
  }

  std::optional<Json> extraction, manifest;
  if (libraryDir) {
    extraction = readFootprintExtraction(libraryDir, mpn);
    manifest = readJsonFile((std::filesystem::path(*libraryDir) / "info.json").string());
  }
  auto request = generationRequest(kind, extraction, documentMetadata(manifest, mpn));
  if (!request) {
    return failed(404, kind == GeometryKind::Chip ? "no chip_3d data in docmine extraction (needs docmine v0.8.0+)"
                                                  : "no pads data in docmine extraction (needs docmine v0.8.0+)");
  }
  const std::string requestText = compactJson(*request);
  const std::string endpoint(generatorEndpoint(kind));

  ServiceBase service = resolveConversionService();
  if (!service.start_error.empty()) return failed(502, "/" + endpoint + " failed: " + service.start_error);
  auto step = postNoLimit(service.url + "/" + endpoint, requestText, "application/json");
  if (!step) return failed(502, "/" + endpoint + " failed: " + step.message());
  if (step->empty()) return failed(502, "/" + endpoint + " returned empty response");

  (void)makeDirs(outDir);
  (void)writeFileAtomic(generatedPath(outDir, kind, mpn, ".step"), *step);
  (void)writeFileAtomic(generatedPath(outDir, kind, mpn, "-annotations.json"), requestText);

  auto glb = postNoLimit(service.url + "/convert", std::move(*step), "application/step");
  // A body cut short is a failure too: the cache is never refreshed, so a
  // partial GLB kept there would be served for good.
  if (!glb) return failed(502, "GLB conversion failed: " + glb.message());
  (void)writeFileAtomic(glbPath, *glb);
  GenerationOutcome o;
  o.glb = std::move(*glb);
  return o;
}

std::optional<std::string> generatedAnnotations(GeometryKind kind, std::string_view mpn, const std::string& outDir) {
  auto bytes = readFile(generatedPath(outDir, kind, mpn, "-annotations.json"));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace pf
