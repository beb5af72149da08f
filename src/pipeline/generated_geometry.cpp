/*
 * Turns a chip's extraction and manifest into a request, has the service make STEP and then GLB
 * from it, and keeps the results on disk. The request text ties the steps together: requestFor
 * builds it, generatedPath hashes it into the file names, and generateGeometry posts it. The
 * lookup functions at the end rebuild that text from the current files, so they lead to the entry
 * of the current request and not to an earlier one.
 */
#include "pipeline/generated_geometry.h"

#include <filesystem>

#include "common/digest.h"
#include "common/files.h"
#include "common/http_client.h"
#include "pipeline/chip_files.h"
#include "pipeline/conversion_client.h"
#include "pipeline/docmine_data.h"
#include "pipeline/service_base.h"
#include "pipeline/step_cache.h"

namespace pf {

namespace {

// Entries are named by what they were made from: the generator and its
// request. A changed extraction or another library's chip of the same MPN is
// another entry, never a stale or a foreign one.
std::string generatedPath(const std::string& dir, GeometryKind kind, std::string_view mpn, const std::string& request,
                          std::string_view ending) {
  // The newline separates the endpoint from the request in the hashed text. The first 16 hex
  // digits, 64 bits of the digest, form the key; the ending stays out of it, so the GLB, STEP and
  // annotations of one request share a key.
  const std::string key = sha256Hex(std::string(generatorEndpoint(kind)) + "\n" + request).substr(0, 16);
  return chipFilePath(dir, mpn, "-generated-" + std::string(geometryTag(kind)) + "-" + key + std::string(ending));
}

// The request the generator gets for this chip, or nullopt when its
// extraction lacks what the kind needs.
std::optional<std::string> requestFor(GeometryKind kind, const std::optional<std::string>& libraryDir,
                                      std::string_view mpn) {
  std::optional<Json> extraction, manifest;
  if (libraryDir) {
    extraction = readFootprintExtraction(libraryDir, mpn);
    manifest = readJsonFile((std::filesystem::path(*libraryDir) / "info.json").string());
  }
  // Without a library directory there is no extraction and the answer is nullopt. A missing
  // manifest alone does not stop the request; the metadata then holds nulls and the given MPN.
  auto request = generationRequest(kind, extraction, documentMetadata(manifest, mpn));
  if (!request) return std::nullopt;
  // This exact text is hashed, posted and stored, so a change in its serialization changes the key
  // as well.
  return compactJson(*request);
}

// A hit is a regular file holding a whole GLB, as for the STEP cache: an
// empty, cut-short or planted file, or a directory, is made again.
std::optional<std::string> cachedGlb(const std::string& path) {
  // The error_code overload turns a failing file lookup into a plain miss instead of an exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || !inspectGlb(path)) return std::nullopt;
  auto bytes = readChipFile(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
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

std::string generatedGeometryDir() { return (std::filesystem::path(cacheDir()) / "generated").string(); }

Json documentMetadata(const std::optional<Json>& manifest, std::string_view mpn) {
  // Named so that m can bind to either object without a copy and stay valid until the return.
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
    // The tests run left to right and guard the conversion, so a missing, empty or non-numeric
    // position counts as left. An "at" of [1.5, 0] gives right; [0, 2] gives left, since x must be
    // above zero.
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
    // Missing pads go out as null here, so for a footprint only a missing extraction gives
    // nullopt.
    return Json{{"board_thickness_mm", 1.6},
                {"copper_thickness_mm", 0.035},
                {"document_metadata", documentMetadata},
                {"pads", pads ? *pads : Json(nullptr)}};
  }
  const Json* chip = member(*extraction, "chip_3d");
  if (chip == nullptr || !(chip->is_object() || chip->is_null())) return std::nullopt;
  // A null chip_3d is accepted and starts from an empty object. The two assignments below replace
  // members of the same name that chip_3d may bring along.
  Json request = chip->is_null() ? Json::object() : *chip;
  if (pads && pads->is_array()) request["lead_annotations"] = leadAnnotations(*pads);
  request["document_metadata"] = documentMetadata;
  return request;
}

GenerationOutcome generateGeometry(GeometryKind kind, const std::optional<std::string>& libraryDir,
                                   std::string_view mpn, const std::string& outDir) {
  auto requestText = requestFor(kind, libraryDir, mpn);
  if (!requestText) {
    return failed(404, kind == GeometryKind::Chip ? "no chip_3d data in docmine extraction (needs docmine v0.8.0+)"
                                                  : "no pads data in docmine extraction (needs docmine v0.8.0+)");
  }
  const std::string glbPath = generatedPath(outDir, kind, mpn, *requestText, ".glb");
  // Looked up before the service is resolved, so a hit needs no running service.
  if (auto cached = cachedGlb(glbPath)) {
    GenerationOutcome o;
    o.from_cache = true;
    o.glb = std::move(*cached);
    return o;
  }
  const std::string endpoint(generatorEndpoint(kind));

  ServiceBase service = resolveConversionService();
  if (!service.start_error.empty()) return failed(502, "/" + endpoint + " failed: " + service.start_error);
  auto step = postNoLimit(service.url + "/" + endpoint, *requestText, "application/json");
  if (!step) return failed(502, "/" + endpoint + " failed: " + step.message());
  if (step->empty()) return failed(502, "/" + endpoint + " returned empty response");

  (void)makeDirs(outDir);
  (void)writeFileAtomic(generatedPath(outDir, kind, mpn, *requestText, ".step"), *step);
  (void)writeFileAtomic(generatedPath(outDir, kind, mpn, *requestText, "-annotations.json"), *requestText);

  // The STEP text is moved away here, so the .step file has to be written before this call.
  auto glb = postNoLimit(service.url + "/convert", std::move(*step), "application/step");
  // A body cut short is a failure too, and only a whole GLB is kept: what is
  // kept is served until the request changes.
  if (!glb) return failed(502, "GLB conversion failed: " + glb.message());
  // inspectGlb works on a path, so the bytes go to a temporary file first; lying beside the
  // target, it can then be renamed into place in one step.
  if (auto tmp = writeTempBeside(glbPath, *glb)) {
    std::error_code ec;
    if (!inspectGlb(tmp->string())) {
      std::filesystem::remove(*tmp, ec);
      return failed(502, "GLB conversion returned no valid GLB (" + std::to_string(glb->size()) + " bytes)");
    }
    // A failed rename costs only the cache entry: the GLB is still in memory and is answered
    // below.
    std::filesystem::rename(*tmp, glbPath, ec);
    if (ec) std::filesystem::remove(*tmp, ec);
  }
  GenerationOutcome o;
  o.glb = std::move(*glb);
  return o;
}

std::optional<std::string> generatedGlbPath(GeometryKind kind, const std::optional<std::string>& libraryDir,
                                            std::string_view mpn, const std::string& outDir) {
  auto requestText = requestFor(kind, libraryDir, mpn);
  if (!requestText) return std::nullopt;
  // Only the name is worked out; whether the file exists is not checked.
  return generatedPath(outDir, kind, mpn, *requestText, ".glb");
}

std::optional<std::string> generatedAnnotations(GeometryKind kind, const std::optional<std::string>& libraryDir,
                                                std::string_view mpn, const std::string& outDir) {
  auto requestText = requestFor(kind, libraryDir, mpn);
  if (!requestText) return std::nullopt;
  auto bytes = readFile(generatedPath(outDir, kind, mpn, *requestText, "-annotations.json"));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace pf
