// POST /bake: the chip's source STEP with the validated transform applied and
// the sign-off annotations recorded in the file.
//
// Request (JSON): {"bake_meta": {...}, "step_b64": "<STEP bytes, RFC 4648 base64>"}
// bake_meta members read here (missing or null members take the default):
//   applied_scale           number > 0, default 1 (uniform, about the origin)
//   applied_rotation        object, default {} (no rotation); one of
//                             {"x_deg": a, "y_deg": b, "z_deg": c}  any subset; turns about the
//                               fixed X, then Y, then Z axes through the origin, right-handed,
//                               degrees (90 about Z takes +X to +Y)
//                             {"axis": [x, y, z], "angle_deg": a}   a right-handed turn about axis
//   applied_translation_mm  [x, y, z] in millimetres, default [0, 0, 0]
//   pin1_marker, role_tags, decorative_product_names, signoff_metadata  recorded, any JSON
// Order: scale, then rotation, then translation. Names and colours are kept.
//
// Where the annotations go in the STEP file:
//   FILE_DESCRIPTION: "narvo-pinforge baked model" and "pinforge_bake_meta=" + the
//     compact JSON of the four recorded members and the transform
//   each root product's description: the same JSON
//   products named in decorative_product_names: description "pinforge_role=decorative"
//   products named as keys of a role_tags object: description "pinforge_role=" + the tag(s)
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <TDocStd_Document.hxx>
#include <gp_Trsf.hxx>

#include "common/json.h"
#include "common/result.h"

namespace pf::meshcast {

struct BakeTransform {
  double scale = 1.0;
  gp_Trsf rigid;  // rotation, then translation (document units)
};

// Reads the transform from bake_meta; `unitMm` converts the millimetre
// translation into document units.
Result<BakeTransform> bakeTransformFromMeta(const Json& bakeMeta, double unitMm);

// Applies scale then the rigid motion to every free shape, keeping names,
// colours and assembly structure.
Status transformDocument(const Handle(TDocStd_Document)& doc, const BakeTransform& t);

// Strict RFC 4648 base64 (padding required, no line breaks).
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace pf::meshcast
