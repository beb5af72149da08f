// STEP → binary glTF: mesh the XCAF document and write it with names and
// colours, in metres, Z up, one primitive per B-rep face.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <TDocStd_Document.hxx>

#include "common/json.h"
#include "common/result.h"

namespace pf::meshcast {

struct MeshSettings {
  double linearDeflectionMm = 0.0;
  double angularDeflectionRad = 0.0;
};

// The tessellation tolerances for a model whose bounding box diagonal is
// `diagonalMm` (rule documented at the definition).
MeshSettings meshSettingsForDiagonal(double diagonalMm);

// What the written GLB holds, read back from its JSON chunk.
struct GlbSummary {
  uint32_t meshes = 0;      // glTF primitives: each becomes one mesh in a viewer
  uint32_t nodes = 0;
  uint64_t triangles = 0;
  Json materials = Json::array();  // [{"name", "baseColor": [r, g, b, a]}]
};

// Meshes every free shape of the document (in place) and returns the settings used.
// `parallel` meshes the faces on every core: for a conversion that has the machine
// to itself; beside other jobs it would only fight them for the cores.
Result<MeshSettings> meshDocument(const Handle(TDocStd_Document)& doc, double unitMm, bool parallel = false);

// Writes the (already meshed) document as GLB at `glbPath`.
Status writeGlb(const Handle(TDocStd_Document)& doc, double unitMm, const std::string& glbPath);

// Parses a GLB's header and JSON chunk.
Result<Json> glbJson(std::string_view glb);
Result<GlbSummary> summarizeGlb(std::string_view glb);

// The top-level glTF "extras" member that carries the step metadata
// (step_meta.h) of the converted STEP.
inline constexpr const char* kGlbStepMetaKey = "narvo_step_meta";

// The GLB with `value` set as extras[key] in its JSON chunk, and each
// material's colour class in its extras ("narvo_class"); the binary chunk is
// kept byte for byte.
Result<std::string> withGlbExtras(std::string_view glb, const std::string& key, const Json& value);

// Turns the detection's primitive references ([part instance, primitive] of
// a meshed document) into [glTF node, primitive] of the GLB written from it,
// after checking that the GLB holds those primitives; otherwise removes them.
void bindDetectionToGlb(Json& detection, const Json& gltf);

// Read + mesh + write, in this process; the GLB carries the step metadata.
Result<GlbSummary> convertStepToGlb(const std::string& stepPath, const std::string& glbPath,
                                    bool parallelMesh = false);

}  // namespace pf::meshcast
