// Chip bodies and footprint pads generated from the datasheet extraction:
// the conversion service's generator answers STEP, which its /convert turns
// into GLB. Results are kept in the generated-geometry directory, named by
// MPN, kind and a key of the generator's request:
// <MPN>-generated-<tag>-<key>.glb, .step and -annotations.json (the request
// that was sent, which the page shows as annotations).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pf {

enum class GeometryKind { Chip, Footprint };

// "chip" / "fp"
std::string_view geometryTag(GeometryKind kind);
// "create-chip" / "create-footprint"
std::string_view generatorEndpoint(GeometryKind kind);

// "generated" beside the STEP cache's entries: it moves with NARVO_STEP_CACHE.
std::string generatedGeometryDir();

// The chip's identity for the generator, from the manifest "info.json".
Json documentMetadata(const std::optional<Json>& manifest, std::string_view mpn);

// One {function, name, number, side} per pad; side "right" for a pad centre x > 0.
Json leadAnnotations(const Json& pads);

// The generator's request body; nullopt when the extraction lacks what the
// kind needs (no extraction at all, or for a chip no object `chip_3d`).
std::optional<Json> generationRequest(GeometryKind kind, const std::optional<Json>& extraction,
                                      const Json& documentMetadata);

struct GenerationOutcome {
  int status = 200;  // 200, 404 (nothing to generate from) or 502 (a service call failed)
  std::string glb;
  bool from_cache = false;
  std::string error;  // status other than 200
};

// Answers the cached GLB for the current request when a whole one exists,
// otherwise generates and caches it. Files are written whole under temporary
// names, so overlapping generations never leave a mixed or partial file.
GenerationOutcome generateGeometry(GeometryKind kind, const std::optional<std::string>& libraryDir,
                                   std::string_view mpn, const std::string& outDir);

// Where the GLB for the chip's current request is kept; nullopt when there is
// nothing to generate from.
std::optional<std::string> generatedGlbPath(GeometryKind kind, const std::optional<std::string>& libraryDir,
                                            std::string_view mpn, const std::string& outDir);

// The annotations file of an earlier generation from the current request.
std::optional<std::string> generatedAnnotations(GeometryKind kind, const std::optional<std::string>& libraryDir,
                                                std::string_view mpn, const std::string& outDir);

}  // namespace pf
